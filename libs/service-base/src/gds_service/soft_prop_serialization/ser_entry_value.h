// One saved software-feature value as it travels in the settings blob: 8
// little-endian bytes holding 0 or 1 for a switch, an IEEE-754 double for a
// float value or a signed 64-bit integer for an integer value. Which of the
// three it is, only the entry that wrote it knows. Entries are told apart by
// the djb2 hash of their name.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace gds_service::soft_prop_serialization {

/// djb2 over the name's bytes (no terminator), wrapping modulo 2^64.
constexpr std::uint64_t make_entry_id(std::string_view name) noexcept
{
    std::uint64_t hash = 5381;
    for (const char c : name)
        hash = hash * 33 + static_cast<unsigned char>(c);
    return hash;
}

struct ser_entry_value {
    static constexpr std::size_t size = 8;

    std::array<std::byte, size> bytes{};

    static constexpr ser_entry_value from_int64(std::int64_t value) noexcept
    {
        ser_entry_value encoded;
        auto bits = static_cast<std::uint64_t>(value);
        for (std::byte& b : encoded.bytes) {
            b = static_cast<std::byte>(bits & 0xFF);
            bits >>= 8;
        }
        return encoded;
    }
    static constexpr ser_entry_value from_double(double value) noexcept
    {
        return from_int64(static_cast<std::int64_t>(std::bit_cast<std::uint64_t>(value)));
    }
    static constexpr ser_entry_value from_bool(bool value) noexcept { return from_int64(value ? 1 : 0); }

    constexpr std::int64_t as_int64() const noexcept
    {
        std::uint64_t bits = 0;
        for (std::size_t i = size; i-- > 0;)
            bits = (bits << 8) | static_cast<std::uint64_t>(bytes[i]);
        return static_cast<std::int64_t>(bits);
    }
    constexpr double as_double() const noexcept
    {
        return std::bit_cast<double>(static_cast<std::uint64_t>(as_int64()));
    }

    friend constexpr bool operator==(const ser_entry_value&, const ser_entry_value&) = default;
};

} // namespace gds_service::soft_prop_serialization

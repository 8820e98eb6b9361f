// Little-endian loads and stores on byte spans: every multi-byte field of
// GenCP packets, USB3 Vision descriptors and bootstrap registers is
// little-endian. Callers check the span's size before they call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace u3vdrv::impl {

template <typename T>
T load_le(std::span<const std::uint8_t> bytes, std::size_t offset) noexcept
{
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        value = static_cast<T>(value | static_cast<T>(static_cast<T>(bytes[offset + i]) << (8 * i)));
    return value;
}

template <typename T>
void store_le(std::span<std::uint8_t> bytes, std::size_t offset, T value) noexcept
{
    for (std::size_t i = 0; i < sizeof(T); ++i)
        bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

} // namespace u3vdrv::impl

// Helpers shared by the sources of the register map's entry kinds: refusing
// an access with a GenICam error, and moving a numeric value between a port
// buffer and a typed variable.
#pragma once

#include "genicam_gen/document_port_registry_entry.h"
#include "genicam_parser/genicam_error_category.h"

#include <algorithm>
#include <cstring>
#include <expected>
#include <span>
#include <string_view>
#include <type_traits>

namespace genicam_gen::detail {

inline std::unexpected<std::error_code> refuse(GenICam::error_value value)
{
    return std::unexpected(GenICam::make_error_code(value));
}

/// The value held by the first sizeof(T) bytes of `data` (which holds at
/// least that many). Any non-zero byte is true: a bool never takes a byte
/// pattern other than 0 or 1, whatever a peer writes.
template <class T>
T load_value(std::span<const std::byte> data)
{
    static_assert(std::is_trivially_copyable_v<T>);
    if constexpr (std::is_same_v<T, bool>) {
        return data[0] != std::byte{0};
    } else {
        T value;
        std::memcpy(&value, data.data(), sizeof(T));
        return value;
    }
}

/// Copies the value's bytes to the start of `buffer` (which holds at least sizeof(T)).
template <class T>
void store_value(const T& value, std::span<std::byte> buffer)
{
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(buffer.data(), &value, sizeof(T));
}

/// Copies up to `buffer.size()` characters of `text`, then a terminating zero
/// when the text is shorter than the buffer and not empty; the count of
/// characters copied.
inline std::uint64_t store_text(std::string_view text, std::span<std::byte> buffer)
{
    const auto count = std::min<std::size_t>(text.size(), buffer.size());
    if (count == 0)
        return 0;
    std::memcpy(buffer.data(), text.data(), count);
    if (count < buffer.size())
        buffer[count] = std::byte{0};
    return count;
}

} // namespace genicam_gen::detail

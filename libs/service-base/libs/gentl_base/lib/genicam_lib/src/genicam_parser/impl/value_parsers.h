// Parsers for the numeric, list, GUID and name texts of GenICam elements and
// attributes. Each reads a view (not zero-terminated) and gives no value when
// the text is not accepted; most ignore what follows a valid leading number,
// as camera descriptions rely on. None logs.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace GenICam::impl {

/// Decimal, or hexadecimal after "0x"/"0X"; the rest after the digits is ignored.
std::optional<std::uint64_t> parse_uint64(std::string_view text) noexcept;
/// As parse_uint64, but a decimal 0 is refused (a hexadecimal 0 is accepted).
std::optional<std::uint64_t> parse_length(std::string_view text) noexcept;
/// The same reader under the name the register nodes use for constant lengths.
std::optional<std::uint64_t> parse_nonzero_uint64(std::string_view text) noexcept;
/// Decimal with an optional "-", or the bit pattern of a hexadecimal "0x" text.
std::optional<std::int64_t> parse_int64(std::string_view text) noexcept;
/// Hexadecimal digits without a prefix (EventID, ChunkID); leading zeros skipped.
std::optional<std::uint64_t> parse_hex_uint64(std::string_view text) noexcept;
/// C-locale decimal floating point (also inf and nan); a leading "+" is dropped.
std::optional<double> parse_double(std::string_view text) noexcept;
/// The ";"-separated pieces that parse_int64 accepts, in text order.
std::vector<std::int64_t> parse_int64_list(std::string_view text);
/// The first 36 characters when they are laid out as a GUID (dashes at 8, 13, 18, 23).
std::optional<std::string_view> parse_guid(std::string_view text) noexcept;
/// An ASCII letter followed by letters, digits or "_".
bool is_valid_name(std::string_view text) noexcept;
std::optional<std::string_view> parse_name(std::string_view text) noexcept;

} // namespace GenICam::impl

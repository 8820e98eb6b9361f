// Numeric, list, GUID and name parsers shared by the GenICam parser and the
// document generator's reader. The readers are written out by hand (not with
// strtoull) because their quirks are part of what camera descriptions rely on:
// trailing characters are ignored, there is no octal form, and a run of zeros
// before a non-digit still reads as 0 in hexadecimal.
#include "genicam_parser/impl/value_parsers.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

namespace GenICam::impl {

namespace {

bool is_decimal_digit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

// The -1 for a character that is no hexadecimal digit is what ends the scan in parse_hex_uint64.
int hex_digit_value(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A bare "0x" counts as prefixed, so its empty remainder is refused by parse_hex_uint64 instead of
// the text being read as decimal 0.
bool has_hex_prefix(std::string_view text) noexcept
{
    return text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

/// Reads decimal digits from the start; stops at the first non-digit.
std::optional<std::uint64_t> read_decimal(std::string_view text) noexcept
{
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (const char c : text) {
        if (!is_decimal_digit(c))
            break;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // The test is made before multiplying, so the value never wraps. For 18446744073709551615
        // the last digit 5 gives a bound of 1844674407370955161, which the value just meets; a
        // last digit of 6 lowers the bound by one and the text is refused.
        if (value > (max - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
        ++digits;
    }
    // Without the digit count, "abc" and an empty text would read as 0.
    if (digits == 0)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<std::uint64_t> parse_hex_uint64(std::string_view text) noexcept
{
    if (text.empty())
        return std::nullopt;
    // For a text of zeros only, the search returns npos; clamping it to the size keeps
    // remove_prefix within the view.
    const auto first_nonzero = std::min(text.find_first_not_of('0'), text.size());
    const bool skipped_zero = first_nonzero > 0;
    text.remove_prefix(first_nonzero);
    // "00" and "0g" give 0 because a zero was skipped, while "g1" gives no value.
    if (text.empty() || hex_digit_value(text.front()) < 0) {
        if (skipped_zero)
            return 0;
        return std::nullopt;
    }
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (const char c : text) {
        const int digit = hex_digit_value(c);
        if (digit < 0)
            break;
        // Sixteen digits fill 64 bits. Leading zeros are already gone and do not count, and a
        // seventeenth digit refuses the text instead of pushing the top digit out.
        if (++digits > 16)
            return std::nullopt;
        value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    return value;
}

std::optional<std::uint64_t> parse_uint64(std::string_view text) noexcept
{
    if (has_hex_prefix(text))
        return parse_hex_uint64(text.substr(2));
    return read_decimal(text);
}

std::optional<std::uint64_t> parse_length(std::string_view text) noexcept
{
    if (has_hex_prefix(text))
        return parse_hex_uint64(text.substr(2));
    const auto value = read_decimal(text);
    // An empty optional does not compare equal to 0, so an unreadable text passes this test and is
    // returned as no value below. "0" and "000" are refused here, while "0x0" has already returned
    // 0 above.
    if (value == 0u)
        return std::nullopt;
    return value;
}

std::optional<std::uint64_t> parse_nonzero_uint64(std::string_view text) noexcept
{
    return parse_length(text);
}

// Hexadecimal text is taken as raw bits, so "0xFFFFFFFFFFFFFFFF" gives -1, whereas decimal text is
// checked against the signed range.
std::optional<std::int64_t> parse_int64(std::string_view text) noexcept
{
    if (has_hex_prefix(text)) {
        const auto bits = parse_hex_uint64(text.substr(2));
        if (!bits)
            return std::nullopt;
        return static_cast<std::int64_t>(*bits);
    }
    const bool negative = !text.empty() && text.front() == '-';
    if (negative)
        text.remove_prefix(1);
    const auto magnitude = read_decimal(text);
    if (!magnitude)
        return std::nullopt;
    constexpr auto max_positive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!negative) {
        if (*magnitude > max_positive)
            return std::nullopt;
        return static_cast<std::int64_t>(*magnitude);
    }
    // The negative side reaches one further than the positive: 9223372036854775808 is accepted
    // only with a "-" in front.
    if (*magnitude > max_positive + 1)
        return std::nullopt;
    // Negating in unsigned arithmetic keeps 2^63 well defined (it becomes INT64_MIN).
    return static_cast<std::int64_t>(0 - *magnitude);
}

// std::from_chars does not accept a leading "+", hence the removal; a lone "+" is kept and fails
// to parse. Text after the number is ignored, and a number out of double's range gives no value.
std::optional<double> parse_double(std::string_view text) noexcept
{
    if (text.size() > 1 && text.front() == '+')
        text.remove_prefix(1);
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    (void)end;
    if (error != std::errc{})
        return std::nullopt;
    return value;
}

// Rejected pieces vanish without a trace: "1;x;3" gives 1 and 3, so positions in the result need
// not match positions in the text.
std::vector<std::int64_t> parse_int64_list(std::string_view text)
{
    std::vector<std::int64_t> values;
    if (text.empty())
        return values;
    values.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), ';')) + 1);
    while (true) {
        const auto separator = text.find(';');
        if (const auto value = parse_int64(text.substr(0, separator)))
            values.push_back(*value);
        if (separator == std::string_view::npos)
            break;
        text.remove_prefix(separator + 1);
    }
    return values;
}

std::optional<std::string_view> parse_guid(std::string_view text) noexcept
{
    constexpr std::size_t guid_length = 36;
    if (text.size() < guid_length)
        return std::nullopt;
    // Only the dashes are checked, not that the other characters are hexadecimal digits. The
    // length test above makes these index accesses valid.
    for (const std::size_t dash : {8u, 13u, 18u, 23u}) {
        if (text[dash] != '-')
            return std::nullopt;
    }
    return text.substr(0, guid_length);
}

// Unlike the number readers, this looks at the whole text: "Gain 1" is refused, not cut to "Gain".
bool is_valid_name(std::string_view text) noexcept
{
    const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (text.empty() || !is_letter(text.front()))
        return false;
    return std::all_of(text.begin(), text.end(),
                       [&](char c) { return is_letter(c) || is_decimal_digit(c) || c == '_'; });
}

// The result is a view of the caller's characters, so it is valid only as long as they are.
std::optional<std::string_view> parse_name(std::string_view text) noexcept
{
    if (!is_valid_name(text))
        return std::nullopt;
    return text;
}

} // namespace GenICam::impl

// The formula lexer: two-character operators before one-character ones, then
// number literals, then names (letters, digits, "_" and "." so that dotted
// names such as SEL.Entry.Mono8 are single identifiers).
#include "genicam_parser/math_parser/tokenizer.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>
#include <utility>

namespace math_parser {

namespace {

// Turns formula text into tokens and reads number literals, both for the lexer and for callers
// that hold a plain number text. next_token skips blanks and then tries an operator, a number and
// a name in that order. Nothing is remembered between calls: each token reports how many
// characters it consumed, and the caller cuts them off before asking for the next. Token views
// point into the caller's text, which must outlive them.
bool is_space(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

bool is_name_char(char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' || c == '.';
}

int hex_digit_value(char c) noexcept
{
    if (is_digit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::size_t skip_spaces(std::string_view text, std::size_t pos) noexcept
{
    while (pos < text.size() && is_space(text[pos]))
        ++pos;
    return pos;
}

struct operator_match {
    token_id id;
    std::size_t length;
};

/// The operator at the start of a text, two-character operators before their
/// one-character prefixes; nothing when the text starts with no operator.
std::optional<operator_match> match_operator(std::string_view text) noexcept
{
    // The text must not be empty, because front() is read below; next_token returns before this
    // for an empty rest. The null character stands for a missing second character and matches none
    // of the pairs.
    const char next = text.size() >= 2 ? text[1] : '\0';
    const auto one_or_two = [next](char second, token_id pair, token_id single) {
        return next == second ? operator_match{pair, 2} : operator_match{single, 1};
    };
    switch (text.front()) {
    case '*':
        return one_or_two('*', token_id::power, token_id::multiply);
    case '>':
        return next == '=' ? operator_match{token_id::greater_equal, 2}
                           : one_or_two('>', token_id::shift_right, token_id::greater);
    case '<':
        if (next == '=')
            return operator_match{token_id::less_equal, 2};
        if (next == '>')
            return operator_match{token_id::not_equal, 2};
        return one_or_two('<', token_id::shift_left, token_id::less);
    case '&':
        return one_or_two('&', token_id::logical_and, token_id::bitwise_and);
    case '|':
        return one_or_two('|', token_id::logical_or, token_id::bitwise_or);
    case '(':
        return operator_match{token_id::open_parenthesis, 1};
    case ')':
        return operator_match{token_id::close_parenthesis, 1};
    case '=':
        return operator_match{token_id::equal, 1};
    case '%':
        return operator_match{token_id::remainder, 1};
    case '/':
        return operator_match{token_id::divide, 1};
    case '+':
        return operator_match{token_id::plus, 1};
    case '-':
        return operator_match{token_id::minus, 1};
    case '^':
        return operator_match{token_id::bitwise_xor, 1};
    case '~':
        return operator_match{token_id::complement, 1};
    case '?':
        return operator_match{token_id::question, 1};
    case ':':
        return operator_match{token_id::colon, 1};
    case ',':
        return operator_match{token_id::comma, 1};
    default:
        return std::nullopt;
    }
}

/// Hexadecimal digits after the "0x" prefix; at most 64 significant bits.
std::optional<std::pair<std::uint64_t, std::size_t>> read_hex_digits(std::string_view text, std::size_t pos) noexcept
{
    const std::size_t start = pos;
    // Leading zeros are skipped before counting, so they do not use up the 16 digits that fit in
    // 64 bits.
    while (pos < text.size() && text[pos] == '0')
        ++pos;
    const bool skipped_zero = pos > start;
    std::uint64_t value = 0;
    std::size_t significant = 0;
    while (pos < text.size()) {
        const int digit = hex_digit_value(text[pos]);
        if (digit < 0)
            break;
        // A 17th significant digit would shift the top four bits out of the value, so the literal
        // fails instead of losing them.
        if (++significant > 16)
            return std::nullopt;
        value = (value << 4) | static_cast<std::uint64_t>(digit);
        ++pos;
    }
    // "0x0" is a valid zero although it has no significant digit; "0xg" has no digit at all and
    // fails.
    if (!skipped_zero && significant == 0)
        return std::nullopt;
    return std::pair{value, pos};
}

std::optional<std::pair<std::uint64_t, std::size_t>> read_decimal_digits(std::string_view text,
                                                                          std::size_t pos) noexcept
{
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    while (pos < text.size() && is_digit(text[pos])) {
        const auto digit = static_cast<std::uint64_t>(text[pos] - '0');
        // Checks before multiplying, since the product could wrap. At 1844674407370955161 a next
        // digit 5 passes and gives exactly 2^64 - 1, while a 6 lowers the bound to
        // 1844674407370955160 and fails.
        if (value > (max - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
        ++pos;
    }
    return std::pair{value, pos};
}

} // namespace

std::optional<number_literal> parse_number(std::string_view text) noexcept
{
    std::size_t pos = 0;
    bool negative = false;
    // Each "-" flips the sign, so "--5" reads as 5 and "- 5" as -5. Text from next_token starts
    // with a digit and skips this loop; signs there are operator tokens.
    for (; pos < text.size() && !is_digit(text[pos]); ++pos) {
        const char c = text[pos];
        if (c == '-')
            negative = !negative;
        else if (c != '+' && !is_space(c))
            return std::nullopt;
    }
    if (pos == text.size())
        return std::nullopt;

    // Needs at least one character behind the prefix. A bare "0x" is read as decimal 0 and ends
    // before the "x".
    const bool hex = text.size() - pos >= 3 && text[pos] == '0' && (text[pos + 1] == 'x' || text[pos + 1] == 'X');
    const auto digits = hex ? read_hex_digits(text, pos + 2) : read_decimal_digits(text, pos);
    if (!digits)
        return std::nullopt;
    auto [magnitude, end] = *digits;

    if (end < text.size() && (text[end] == '.' || text[end] == 'e' || text[end] == 'E')) {
        // A fraction or exponent: the whole text is read again as a double, from
        // its very first character, so leading blanks or "+" make it no number.
        double value = 0.0;
        // The reader may stop early: "2e" has no exponent digits, so it gives the double 2.0 with
        // length 1 and leaves the "e" unread. A value beyond the range of a double, such as
        // "1e999", is an error.
        const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc{})
            return std::nullopt;
        return number_literal{tValue::from_double(value), static_cast<std::size_t>(stop - text.data())};
    }
    // A literal past the signed 64-bit range stays at its end instead of
    // wrapping (0x8000000000000000 is 2^63 - 1, never -2^63), as the GenICam
    // reference implementation reads it; the negative end -2^63 is exact.
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The sign is applied in unsigned arithmetic, because negating 2^63 as a signed value would
    // overflow. Here 0 - 2^63 keeps the same bits, which the cast below turns into -2^63.
    if (!negative)
        magnitude = std::min(magnitude, largest);
    else
        magnitude = 0 - std::min(magnitude, largest + 1);
    return number_literal{tValue::from_integer(static_cast<std::int64_t>(magnitude)), end, hex};
}

std::optional<tValue> parse_value(std::string_view text) noexcept
{
    const auto literal = parse_number(text);
    if (!literal || literal->length == 0)
        return std::nullopt;
    return literal->value;
}

lexical_token next_token(std::string_view rest) noexcept
{
    lexical_token token;
    const std::size_t start = skip_spaces(rest, 0);
    token.at = rest.substr(start);
    const std::string_view text = token.at;
    if (text.empty()) {
        // The token's defaults already say end with status end_of_text; only the trailing blanks
        // are counted.
        token.consumed = start;
        return token;
    }
    // Operators come before numbers, so "-5" becomes a minus and then the number 5.
    if (const auto match = match_operator(text)) {
        token.id = match->id;
        token.consumed = start + match->length;
        return token;
    }
    // Digits are also name characters, so this test must come before the one for names: "2x" gives
    // the number 2 and then the name "x". A literal that cannot be read drops to the invalid token
    // at the end.
    if (is_digit(text.front())) {
        if (const auto literal = parse_number(text); literal && literal->length > 0) {
            token.id = token_id::number;
            token.value = literal->value;
            token.hexadecimal = literal->hexadecimal;
            token.consumed = start + literal->length;
            return token;
        }
    } else if (is_name_char(text.front())) {
        std::size_t length = 1;
        while (length < text.size() && is_name_char(text[length]))
            ++length;
        token.name = text.substr(0, length);
        // Blanks may stand between a function name and its parenthesis. For " SIN (x)" start is 1
        // and after is 4, so 6 characters are consumed, the parenthesis included, and the next
        // token is "x".
        const std::size_t after = skip_spaces(text, length);
        if (after < text.size() && text[after] == '(') {
            token.id = token_id::function;
            token.consumed = start + after + 1;
        } else {
            token.id = token_id::identifier;
            token.consumed = start + after;
        }
        return token;
    }
    // Only the blanks are consumed, so the offending character stays at the front of the rest, and
    // the status tells this end from the real end of the text.
    token.id = token_id::end;
    token.status = parse_status::invalid_token;
    token.consumed = start;
    return token;
}

} // namespace math_parser

// The lexer of the formula language and the number reader that element texts
// share with it. Works on views; allocates nothing.
#pragma once

#include "genicam_parser/math_parser/parse_status.h"
#include "genicam_parser/math_parser/tvalue.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace math_parser {

/// The lexical tokens; the numbers are the keys of the operator table.
enum class token_id : std::uint8_t {
    complement = 0,
    negation = 1, // only ever produced by a prefix "-"
    plus = 2,
    minus = 3,
    multiply = 4,
    divide = 5,
    remainder = 6,
    power = 7,
    greater = 8,
    greater_equal = 9,
    less = 10,
    less_equal = 11,
    equal = 12,
    not_equal = 13,
    logical_and = 14,
    logical_or = 15,
    bitwise_and = 16,
    bitwise_or = 17,
    bitwise_xor = 18,
    shift_right = 19,
    shift_left = 20,
    number = 21,
    identifier = 22,
    function = 23, // a name followed by "(", which is consumed with it
    open_parenthesis = 24,
    close_parenthesis = 25,
    question = 26,
    colon = 27,
    comma = 28,
    end = 29, // end of text (status end_of_text) or invalid token (status invalid_token)
};

struct lexical_token {
    token_id id = token_id::end;
    /// For token_id::end: end_of_text or invalid_token.
    parse_status status = parse_status::end_of_text;
    /// The literal's value (token_id::number).
    tValue value{};
    /// A whole "0x" literal: its value is its bits, which a formula on 32-bit
    /// words cuts to its word.
    bool hexadecimal = false;
    /// The name (identifier, function).
    std::string_view name;
    /// The text from the token's first character on, for failure reports.
    std::string_view at;
    /// Characters consumed from the input, leading white space included.
    std::size_t consumed = 0;
};

/// Reads the next token of the rest of a formula text.
lexical_token next_token(std::string_view rest) noexcept;

struct number_literal {
    tValue value;
    std::size_t length;
    /// Written as "0x" digits with no fraction or exponent.
    bool hexadecimal = false;
};

/// Reads the number at the start of a text: signs and blanks, decimal or "0x"
/// hexadecimal digits, and a reread as a double when a fraction or exponent follows.
std::optional<number_literal> parse_number(std::string_view text) noexcept;

/// The number at the start of an element text; the rest of the text is ignored.
std::optional<tValue> parse_value(std::string_view text) noexcept;

} // namespace math_parser

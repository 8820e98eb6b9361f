// The result of every step of the formula parser; 0 and 1 are success.
#pragma once

#include <cstdint>
#include <string_view>

namespace math_parser {

enum class parse_status : std::uint8_t {
    /// Stopped before a token that does not continue the expression.
    stopped = 0,
    end_of_text = 1,
    invalid_token = 2,
    unknown_identifier = 3,
    unknown_function = 4,
    output_failed = 5,
    missing_argument_separator = 6,
    missing_colon = 7,
    missing_closing_parenthesis = 8,
    missing_token_after_unary = 9,
    missing_factor = 10,
    /// Parentheses, prefix operators or selections nest beyond the parser's depth limit.
    nesting_too_deep = 11,
};

constexpr bool is_success(parse_status status) noexcept
{
    return status == parse_status::stopped || status == parse_status::end_of_text;
}

/// The log text of a failure status; empty for the two success statuses.
std::string_view parse_status_message(parse_status status) noexcept;

} // namespace math_parser

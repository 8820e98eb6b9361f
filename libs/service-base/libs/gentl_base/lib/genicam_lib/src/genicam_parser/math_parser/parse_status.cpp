// The log texts of the formula parser's failure statuses.
#include "genicam_parser/math_parser/parse_status.h"

namespace math_parser {

// Maps each parse status to a fixed text through a single switch. The two success statuses give an
// empty view, and so does a value outside the enumeration, which falls through to the last return.
// With no default label, a compiler that warns about unhandled enumerators can point at a status
// added without a text. The views refer to string literals, so callers may keep them.
std::string_view parse_status_message(parse_status status) noexcept
{
    switch (status) {
    case parse_status::stopped:
    case parse_status::end_of_text:
        return {};
    case parse_status::invalid_token:
        return "Invalid token found.";
    case parse_status::unknown_identifier:
        return "Failed to map a variable name to a identifier_id";
    case parse_status::unknown_function:
        return "Failed to map a function identifier to a actual function.";
    case parse_status::output_failed:
        return "Failed to add token to output.";
    case parse_status::missing_argument_separator:
        return "Failed to find closing ')' or ','";
    case parse_status::missing_colon:
        return "expected colon for tri-nary operator.";
    case parse_status::missing_closing_parenthesis:
        return "Failed to find a ')'.";
    case parse_status::missing_token_after_unary:
        return "Failed to find token after unary operator.";
    case parse_status::missing_factor:
        return "Failed to find terminal symbol for factor.";
    case parse_status::nesting_too_deep:
        return "Formula nests too deeply.";
    }
    return {};
}

} // namespace math_parser

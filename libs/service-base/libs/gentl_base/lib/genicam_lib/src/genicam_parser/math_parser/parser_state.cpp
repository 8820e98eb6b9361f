// Lookahead, output and failure bookkeeping of one running formula parse.
#include "genicam_parser/math_parser/parser_state.h"

#include "genicam_parser/math_parser/formula_compiler.h"

namespace math_parser {

// Keeps one token of lookahead: the constructor reads the first token, so current() is valid from
// the start, and advance() replaces it.
parser_state::parser_state(std::string_view text, token_state_container& output, arithmetic_rules rules) noexcept
    : rest_(text), output_(output), rules_(rules)
{
    advance();
}

void parser_state::advance() noexcept
{
    // An end or invalid token consumes only blanks, so advancing again yields the same status.
    current_ = next_token(rest_);
    rest_.remove_prefix(current_.consumed);
}

parse_status parser_state::require_operand() const noexcept
{
    if (!at_end())
        return parse_status::stopped;
    return current_.status == parse_status::end_of_text ? parse_status::missing_factor : current_.status;
}

parse_status parser_state::emit(output_token token) noexcept
{
    return output_.append(token) ? parse_status::stopped : parse_status::output_failed;
}

std::string_view parser_state::stopped_at() const noexcept
{
    // Tests the pointer, not the length: a default view has a null one until set_failed_name
    // stores a name.
    return failed_name_.data() != nullptr ? failed_name_ : current_.at;
}

bool parser_state::depth_guard::too_deep() const noexcept
{
    return depth_ > max_nesting_depth;
}

} // namespace math_parser

// Compiles a formula text once (when its node resolves its references) into
// a flat postfix program. A recursive descent over the language's precedence
// levels, from loosest to tightest: selection "?:", comparisons together with
// "&&" and "||", bitwise and shift operators, "+ -", "* / % **", and factors.
// Camera descriptions are outside input, so nesting depth and program length
// are bounded; a text beyond either bound is refused, never run out of stack
// or memory.
#pragma once

#include "genicam_parser/genicam_expected.h"
#include "genicam_parser/math_parser/arithmetic_rules.h"
#include "genicam_parser/math_parser/compiled_formula_data.h"
#include "genicam_parser/math_parser/formula_variables.h"
#include "genicam_parser/math_parser/parse_status.h"
#include "genicam_parser/math_parser/token_state_container.h"

#include <cstddef>
#include <memory_resource>
#include <string_view>

namespace math_parser {

/// How deep parentheses, function arguments, prefix operators and selections
/// may nest (each parenthesis costs two levels).
inline constexpr std::size_t max_nesting_depth = 256;

struct parse_tree_result {
    parse_status status = parse_status::end_of_text;
    /// The text at which parsing stopped; for an unknown identifier or function, its name.
    std::string_view stopped_at;
    /// The failure's message; empty on success.
    std::string_view message;
};

class parser_state;

/// The precedence levels, loosest first. Each parses its operands at the next
/// tighter level and appends its operators after them; each returns stopped
/// (at a token it leaves for the level above), end_of_text, or a failure.
/// Comparisons, "&&" and "||", then a selection "?:" nesting to the right.
parse_status parse_expression(parser_state& state);
/// "&", "|", "^", ">>", "<<".
parse_status parse_bitwise(parser_state& state);
/// "+", "-".
parse_status parse_sum(parser_state& state);
/// "*", "/", "%", "**" (which associates to the left: 2**3**2 is 64).
parse_status parse_product(parser_state& state);
/// A number, name, function call, parenthesised expression or prefix operator.
parse_status parse_factor(parser_state& state);

/// Parses a whole text into the container's output under the rules.
parse_tree_result km_parse_tree(std::string_view text, token_state_container& state,
                                arithmetic_rules rules = arithmetic_rules::integer);

/// Resolves one identifier through the container's lookup and appends its
/// tokens: stopped on success, unknown_identifier (logged) when the lookup does
/// not know the name, output_failed when the program would grow beyond its bound.
parse_status add_identifier_token(token_state_container& state, std::string_view name);

/// The program of a formula text, or error 0x80000103 after a log line at the
/// error level that starts with the subject (the node whose formula it is)
/// when one is given. An empty or blank text compiles to an empty program. A
/// long program takes its tokens from the memory resource.
GenICam::expected<compiled_formula_data> compile_formula(
    std::string_view text, const lookup_variable_id& lookup, arithmetic_rules rules = arithmetic_rules::integer,
    std::pmr::memory_resource* memory = std::pmr::new_delete_resource(), std::string_view subject = {});

} // namespace math_parser

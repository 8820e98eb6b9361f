// The formula compiler: a recursive descent with one token of lookahead that
// appends each operator after its operands, so the output is postfix. Text
// after a complete expression is not examined ("A B" compiles like "A"), but
// an operator whose right operand is missing at the end of the text is
// refused rather than silently dropped.
#include "genicam_parser/math_parser/formula_compiler.h"

#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/impl/log_hook.h"
#include "genicam_parser/math_parser/operators.h"
#include "genicam_parser/math_parser/parser_state.h"
#include "genicam_parser/math_parser/tokenizer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <numbers>
#include <string>
#include <string_view>

namespace math_parser {

namespace {

// Turns formula text into postfix tokens. compile_formula sets up the output container and runs
// km_parse_tree, which descends from parse_expression through the comparison, bitwise, sum and
// product levels to parse_factor. The functions share one parser_state holding the lookahead token
// and the output, and report by parse_status: stopped means a token is left for the caller to
// judge, end_of_text means nothing follows, other values are errors passed straight up. Names are
// resolved through the container's lookup while parsing.
constexpr int k_error_level = 1;

/// "Subject. " before a message about the subject's formula; nothing without one.
std::string subject_prefix(std::string_view subject)
{
    return subject.empty() ? std::string() : fmt::format("{}. ", subject);
}

/// A number literal as the formula's arithmetic reads it. A floating-point
/// formula works on 32-bit words, where "0x" digits are a word's bits: the
/// low 32, read as signed, so 0xFFFFFFFF is -1 and 0x100000000 is 0 there,
/// as the descriptions written against those words expect. A decimal literal
/// keeps its value and a bit operator refuses it beyond the signed range.
tValue literal_value(const lexical_token& token, arithmetic_rules rules) noexcept
{
    if (!token.hexadecimal || rules != arithmetic_rules::floating)
        return token.value;
    // Both casts reduce modulo 2^32: 0x180000000 becomes the word 0x80000000, then -2147483648. An
    // integer formula returned above and keeps the literal's full value.
    const auto word = static_cast<std::uint32_t>(static_cast<std::uint64_t>(token.value.integer()));
    return tValue::from_integer(static_cast<std::int32_t>(word));
}

// parse_level shifts by the id of whatever token is current, operator or not, so ids from 32 up
// would make the shift undefined. Testing end bounds the other ids only while end is the last
// enumerator.
static_assert(static_cast<unsigned>(token_id::end) < 32, "operator sets are 32-bit masks");

/// The operators of one level as a set of token ids.
constexpr std::uint32_t operator_set(std::initializer_list<token_id> operators)
{
    std::uint32_t set = 0;
    for (const token_id id : operators)
        set |= std::uint32_t{1} << static_cast<unsigned>(id);
    return set;
}

// Operators in one set share a precedence and group from the left; the sets from here down bind
// increasingly tightly.
constexpr std::uint32_t comparison_operators =
    operator_set({token_id::greater_equal, token_id::less_equal, token_id::not_equal, token_id::greater,
                  token_id::less, token_id::equal, token_id::logical_and, token_id::logical_or});
constexpr std::uint32_t bitwise_operators = operator_set(
    {token_id::bitwise_and, token_id::bitwise_or, token_id::bitwise_xor, token_id::shift_right, token_id::shift_left});
constexpr std::uint32_t sum_operators = operator_set({token_id::plus, token_id::minus});
constexpr std::uint32_t product_operators =
    operator_set({token_id::multiply, token_id::divide, token_id::remainder, token_id::power});

/// One left-associative two-operand level.
parse_status parse_level(parser_state& state, std::uint32_t operators, parse_status (*tighter)(parser_state&))
{
    parse_status status = tighter(state);
    while (status == parse_status::stopped) {
        const token_id id = state.current().id;
        // A token outside the set is left unread, because a looser level, a closing parenthesis, a
        // comma or a colon may be waiting for it.
        if (((operators >> static_cast<unsigned>(id)) & 1U) == 0)
            return parse_status::stopped;
        state.advance();
        if (const auto missing = state.require_operand(); missing != parse_status::stopped)
            return missing;
        status = tighter(state);
        if (!is_success(status))
            return status;
        // The operator is emitted even when its right operand ended the text; the loop condition
        // then ends the level with end_of_text. The formula's rules pick the integer or floating
        // variant.
        if (const auto emitted = state.emit(output_token::function(find_binary_operator(id, state.rules())));
            emitted != parse_status::stopped)
            return emitted;
    }
    return status;
}

// Emits the constant or whatever the lookup gives for the name, and moves past the name only once
// that has succeeded.
parse_status parse_identifier(parser_state& state)
{
    const std::string_view name = state.current().name;
    parse_status status = parse_status::stopped;
    // PI and E win over any variable of the same name.
    if (name == "PI")
        status = state.emit(output_token::constant(tValue::from_double(std::numbers::pi)));
    else if (name == "E")
        status = state.emit(output_token::constant(tValue::from_double(std::numbers::e)));
    else
        status = add_identifier_token(state.output(), name);
    if (status != parse_status::stopped) {
        // Records the name for both failures, an unknown identifier and output that could not be
        // appended.
        state.set_failed_name(name);
        return status;
    }
    state.advance();
    return state.status_here();
}

/// The function of a name and argument count; ROUND takes one or two arguments.
output_token find_function(std::string_view name, std::size_t arguments)
{
    if (name == "ROUND") {
        if (arguments == 1)
            return output_token::function(&round_to_whole);
        if (arguments == 2)
            return output_token::function(&round_to_digits);
        return output_token::function(unary_operation{nullptr});
    }
    return output_token::function(arguments == 1 ? find_unary_function(name) : unary_operation{nullptr});
}

bool has_operation(const output_token& token)
{
    // The kind tells which payload member was set; only that one may be read.
    return token.kind == output_token_kind::unary_function ? token.payload.unary != nullptr
                                                           : token.payload.binary != nullptr;
}

// Arguments are emitted in order and the function after them, so "ROUND(A, 2)" becomes A 2
// round_to_digits. No opening parenthesis is checked here: the function token must already cover
// it.
parse_status parse_function_call(parser_state& state)
{
    const std::string_view name = state.current().name;
    state.advance();
    std::size_t arguments = 0;
    while (true) {
        const parse_status status = parse_expression(state);
        if (!is_success(status))
            return status;
        ++arguments;
        // Text that ends inside the argument list lacks its closing parenthesis, even though the
        // last argument itself parsed well.
        if (status == parse_status::end_of_text)
            return parse_status::missing_argument_separator;
        if (state.current().id == token_id::comma) {
            state.advance();
            continue;
        }
        if (state.current().id != token_id::close_parenthesis)
            return parse_status::missing_argument_separator;
        state.advance();
        break;
    }
    const output_token function = find_function(name, arguments);
    if (!has_operation(function)) {
        state.set_failed_name(name);
        return parse_status::unknown_function;
    }
    if (const auto emitted = state.emit(function); emitted != parse_status::stopped)
        return emitted;
    return state.status_here();
}

// Applies a sign or complement to a single factor, so "-A * B" emits A negate B multiply. Tokens
// that cannot start a factor also arrive here, through parse_factor's default case, and are
// refused in the switch.
parse_status parse_prefix(parser_state& state)
{
    const token_id prefix = state.current().id;
    state.advance();
    if (state.at_end())
        return parse_status::missing_token_after_unary;
    unary_operation operation = nullptr;
    switch (prefix) {
    case token_id::minus:
        operation = &negate;
        break;
    case token_id::complement:
        operation = find_complement(state.rules());
        break;
    // A plus leaves operation null, so its operand is emitted with nothing after it.
    case token_id::plus:
        break;
    default:
        return parse_status::missing_factor;
    }
    // Recursing through parse_factor allows "- -A", and its depth guard bounds a long run of
    // prefixes.
    const parse_status status = parse_factor(state);
    if (!is_success(status) || operation == nullptr)
        return status;
    if (const auto emitted = state.emit(output_token::function(operation)); emitted != parse_status::stopped)
        return emitted;
    return status;
}

} // namespace

// Parses a comparison-level expression and an optional conditional. "A ? B : C" emits A B C and
// then the selection token, so both branches are part of the program.
parse_status parse_expression(parser_state& state)
{
    const parser_state::depth_guard guard(state);
    if (guard.too_deep())
        return parse_status::nesting_too_deep;
    parse_status status = parse_level(state, comparison_operators, &parse_bitwise);
    if (status != parse_status::stopped || state.current().id != token_id::question)
        return status;
    state.advance();
    status = parse_expression(state);
    if (!is_success(status))
        return status;
    // end_of_text is tested first; a middle part that ends the text has no colon to offer.
    if (status == parse_status::end_of_text || state.current().id != token_id::colon)
        return parse_status::missing_colon;
    state.advance();
    if (const auto missing = state.require_operand(); missing != parse_status::stopped)
        return missing;
    // The else-part is a full expression, so "A ? B : C ? D : E" nests to the right.
    status = parse_expression(state);
    if (!is_success(status))
        return status;
    if (const auto emitted = state.emit(output_token::selection()); emitted != parse_status::stopped)
        return emitted;
    return status;
}

// Sums bind tighter than bit operators: "1 + 2 << 3" groups as (1 + 2) << 3 = 24.
parse_status parse_bitwise(parser_state& state)
{
    return parse_level(state, bitwise_operators, &parse_sum);
}

parse_status parse_sum(parser_state& state)
{
    return parse_level(state, sum_operators, &parse_product);
}

parse_status parse_product(parser_state& state)
{
    return parse_level(state, product_operators, &parse_factor);
}

parse_status parse_factor(parser_state& state)
{
    // A second guard beside parse_expression's, because prefix operators recurse through
    // parse_factor without passing there.
    const parser_state::depth_guard guard(state);
    if (guard.too_deep())
        return parse_status::nesting_too_deep;
    switch (state.current().id) {
    case token_id::number: {
        if (const auto emitted = state.emit(output_token::constant(literal_value(state.current(), state.rules())));
            emitted != parse_status::stopped)
            return emitted;
        state.advance();
        return state.status_here();
    }
    case token_id::identifier:
        return parse_identifier(state);
    case token_id::function:
        return parse_function_call(state);
    // Parentheses emit nothing; the order of the postfix tokens already carries the grouping.
    case token_id::open_parenthesis: {
        state.advance();
        const parse_status status = parse_expression(state);
        if (!is_success(status))
            return status;
        if (status == parse_status::end_of_text || state.current().id != token_id::close_parenthesis)
            return parse_status::missing_closing_parenthesis;
        state.advance();
        return state.status_here();
    }
    case token_id::end:
        // An operand was expected but no token is left; the end token's own status is handed on
        // unchanged.
        return state.current().status;
    default:
        return parse_prefix(state);
    }
}

// Appends what the lookup knows about a name. An empty lookup counts as not found. A non-zero
// variable id takes precedence over an expression program, and that over a constant, so id 0
// cannot stand for a variable.
parse_status add_identifier_token(token_state_container& state, std::string_view name)
{
    const variable_lookup_result found = state.lookup() ? state.lookup()(name) : variable_lookup_result{};
    if (!found.found) {
        if (GenICam::impl::is_log_enabled(k_error_level))
            GenICam::impl::log_message(
                k_error_level, fmt::format("{}Failed to map variable '{}' to either a constant or a pValue.",
                                           subject_prefix(state.subject()), name));
        return parse_status::unknown_identifier;
    }
    bool appended = false;
    if (found.variable_id != 0)
        appended = state.append(output_token::variable(found.variable_id));
    else if (found.expression_program != nullptr)
        appended = state.append(found.expression_program->tokens());
    else
        appended = state.append(output_token::constant(found.constant));
    return appended ? parse_status::stopped : parse_status::output_failed;
}

// A success status may still leave text unread; stopped_at is taken after the parse and shows
// where it ended.
parse_tree_result km_parse_tree(std::string_view text, token_state_container& state, arithmetic_rules rules)
{
    parser_state parser(text, state, rules);
    parse_tree_result result;
    result.status = parse_expression(parser);
    result.stopped_at = parser.stopped_at();
    result.message = parse_status_message(result.status);
    return result;
}

GenICam::expected<compiled_formula_data> compile_formula(std::string_view text, const lookup_variable_id& lookup,
                                                         arithmetic_rules rules, std::pmr::memory_resource* memory,
                                                         std::string_view subject)
{
    token_state_container state(lookup, subject);
    // A token takes at least one character: room for as many tokens as the
    // text has characters spares both a second lexing pass and regrowth.
    state.reserve(text.size());
    const parse_tree_result result = km_parse_tree(text, state, rules);
    if (!is_success(result.status)) {
        if (GenICam::impl::is_log_enabled(k_error_level))
            GenICam::impl::log_message(k_error_level,
                                       fmt::format("{}km_parse_tree failed with result={}. Last token view: '{}'.",
                                                   subject_prefix(subject), result.message, result.stopped_at));
        // Syntax errors, unknown names and failed output share this one error code; the log
        // message alone tells them apart.
        return std::unexpected(GenICam::make_error_code(GenICam::errors::formula_error));
    }
    try {
        // The container is local to this call, so the tokens are copied into the result. A program
        // that fits inline allocates nothing here; a longer one, spliced expressions included,
        // takes its block from memory.
        return compiled_formula_data(state.tokens(), memory);
    } catch (const std::bad_alloc&) {
        return std::unexpected(GenICam::make_error_code(GenICam::errors::out_of_memory));
    }
}

} // namespace math_parser

// The formula compiler: a recursive descent with one token of lookahead that
// appends each operator after its operands, so the output is postfix. Text
// after a complete expression is not examined ("A B" compiles like "A"), but
// an operator whose right operand is missing at the end of the text is
// refused rather than silently dropped.
#include "genicam_parser/math_parser/formula_compiler.h"

#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/impl/log_hook.h"
#include "genicam_parser/math_parser/operators.h"
#include "genicam_parser/math_parser/tokenizer.h"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>
#include <new>
#include <numbers>

namespace math_parser {

namespace {

constexpr int k_error_level = 1;

class formula_parser {
public:
    formula_parser(std::string_view text, token_state_container& output) : rest_(text), output_(output)
    {
        advance();
    }

    parse_tree_result parse()
    {
        const parse_status status = parse_expression();
        parse_tree_result result;
        result.status = status;
        result.stopped_at = failed_name_.data() != nullptr ? failed_name_ : current_.at;
        result.message = parse_status_message(status);
        return result;
    }

private:
    using level_parser = parse_status (formula_parser::*)();

    /// Counts one nesting level for as long as it lives.
    class depth_guard {
    public:
        explicit depth_guard(std::size_t& depth) noexcept : depth_(depth) { ++depth_; }
        ~depth_guard() { --depth_; }
        depth_guard(const depth_guard&) = delete;
        depth_guard& operator=(const depth_guard&) = delete;
        bool too_deep() const noexcept { return depth_ > max_nesting_depth; }

    private:
        std::size_t& depth_;
    };

    void advance() noexcept
    {
        current_ = next_token(rest_);
        rest_.remove_prefix(current_.consumed);
    }

    bool at_end() const noexcept { return current_.id == token_id::end; }

    /// The status of stopping at the current token.
    parse_status status_here() const noexcept { return at_end() ? current_.status : parse_status::stopped; }

    parse_status emit(output_token token) noexcept
    {
        return output_.append(token) ? parse_status::stopped : parse_status::output_failed;
    }

    /// After an operator that needs a right operand: the text must go on.
    parse_status require_operand() const noexcept
    {
        if (!at_end())
            return parse_status::stopped;
        return current_.status == parse_status::end_of_text ? parse_status::missing_factor : current_.status;
    }

    /// One left-associative two-operand level.
    parse_status parse_level(std::initializer_list<token_id> operators, level_parser tighter)
    {
        parse_status status = (this->*tighter)();
        while (status == parse_status::stopped) {
            const token_id id = current_.id;
            if (std::find(operators.begin(), operators.end(), id) == operators.end())
                return parse_status::stopped;
            advance();
            if (const auto missing = require_operand(); missing != parse_status::stopped)
                return missing;
            status = (this->*tighter)();
            if (!is_success(status))
                return status;
            if (const auto emitted = emit(output_token::function(find_binary_operator(id)));
                emitted != parse_status::stopped)
                return emitted;
        }
        return status;
    }

    parse_status parse_expression()
    {
        const depth_guard guard(depth_);
        if (guard.too_deep())
            return parse_status::nesting_too_deep;
        parse_status status = parse_level({token_id::greater_equal, token_id::less_equal, token_id::not_equal,
                                           token_id::greater, token_id::less, token_id::equal,
                                           token_id::logical_and, token_id::logical_or},
                                          &formula_parser::parse_bitwise);
        if (status != parse_status::stopped || current_.id != token_id::question)
            return status;
        advance();
        status = parse_expression();
        if (!is_success(status))
            return status;
        if (status == parse_status::end_of_text || current_.id != token_id::colon)
            return parse_status::missing_colon;
        advance();
        if (const auto missing = require_operand(); missing != parse_status::stopped)
            return missing;
        // The else-part is a full expression, so "A ? B : C ? D : E" nests to the right.
        status = parse_expression();
        if (!is_success(status))
            return status;
        if (const auto emitted = emit(output_token::selection()); emitted != parse_status::stopped)
            return emitted;
        return status;
    }

    parse_status parse_bitwise()
    {
        return parse_level({token_id::bitwise_and, token_id::bitwise_or, token_id::bitwise_xor,
                            token_id::shift_right, token_id::shift_left},
                           &formula_parser::parse_sum);
    }

    parse_status parse_sum()
    {
        return parse_level({token_id::plus, token_id::minus}, &formula_parser::parse_product);
    }

    // "**" shares the level of "*" and associates to the left: 2**3**2 is 64.
    parse_status parse_product()
    {
        return parse_level({token_id::multiply, token_id::divide, token_id::remainder, token_id::power},
                           &formula_parser::parse_factor);
    }

    parse_status parse_factor()
    {
        const depth_guard guard(depth_);
        if (guard.too_deep())
            return parse_status::nesting_too_deep;
        switch (current_.id) {
        case token_id::number: {
            if (const auto emitted = emit(output_token::constant(current_.value)); emitted != parse_status::stopped)
                return emitted;
            advance();
            return status_here();
        }
        case token_id::identifier:
            return parse_identifier();
        case token_id::function:
            return parse_function_call();
        case token_id::open_parenthesis: {
            advance();
            const parse_status status = parse_expression();
            if (!is_success(status))
                return status;
            if (status == parse_status::end_of_text || current_.id != token_id::close_parenthesis)
                return parse_status::missing_closing_parenthesis;
            advance();
            return status_here();
        }
        case token_id::end:
            return current_.status;
        default:
            return parse_prefix();
        }
    }

    parse_status parse_identifier()
    {
        const std::string_view name = current_.name;
        parse_status status = parse_status::stopped;
        // PI and E win over any variable of the same name.
        if (name == "PI")
            status = emit(output_token::constant(tValue::from_double(std::numbers::pi)));
        else if (name == "E")
            status = emit(output_token::constant(tValue::from_double(std::numbers::e)));
        else
            status = add_identifier_token(output_, name);
        if (status != parse_status::stopped) {
            failed_name_ = name;
            return status;
        }
        advance();
        return status_here();
    }

    parse_status parse_function_call()
    {
        const std::string_view name = current_.name;
        advance();
        std::size_t arguments = 0;
        while (true) {
            const parse_status status = parse_expression();
            if (!is_success(status))
                return status;
            ++arguments;
            if (status == parse_status::end_of_text)
                return parse_status::missing_argument_separator;
            if (current_.id == token_id::comma) {
                advance();
                continue;
            }
            if (current_.id != token_id::close_parenthesis)
                return parse_status::missing_argument_separator;
            advance();
            break;
        }
        output_token function;
        if (arguments == 1 && find_unary_function(name) != nullptr) {
            function = output_token::function(find_unary_function(name));
        } else if (arguments == 2 && name == "ROUND") {
            function = output_token::function(&round_to_digits);
        } else {
            failed_name_ = name;
            return parse_status::unknown_function;
        }
        if (const auto emitted = emit(function); emitted != parse_status::stopped)
            return emitted;
        return status_here();
    }

    parse_status parse_prefix()
    {
        const token_id prefix = current_.id;
        advance();
        if (at_end())
            return parse_status::missing_token_after_unary;
        unary_operation operation = nullptr;
        switch (prefix) {
        case token_id::minus:
            operation = &negate;
            break;
        case token_id::complement:
            operation = &complement;
            break;
        case token_id::plus:
            break;
        default:
            return parse_status::missing_factor;
        }
        const parse_status status = parse_factor();
        if (!is_success(status) || operation == nullptr)
            return status;
        if (const auto emitted = emit(output_token::function(operation)); emitted != parse_status::stopped)
            return emitted;
        return status;
    }

    std::string_view rest_;
    token_state_container& output_;
    lexical_token current_{};
    std::string_view failed_name_{};
    std::size_t depth_ = 0;
};

/// The number of tokens that produce output, to reserve the program up front.
std::size_t count_output_tokens(std::string_view text) noexcept
{
    std::size_t count = 0;
    while (true) {
        const lexical_token token = next_token(text);
        if (token.id == token_id::end)
            return count;
        text.remove_prefix(token.consumed);
        switch (token.id) {
        case token_id::open_parenthesis:
        case token_id::close_parenthesis:
        case token_id::colon:
        case token_id::comma:
            break;
        default:
            ++count;
        }
    }
}

} // namespace

parse_status add_identifier_token(token_state_container& state, std::string_view name)
{
    const variable_lookup_result found = state.lookup() ? state.lookup()(name) : variable_lookup_result{};
    if (!found.found) {
        if (GenICam::impl::is_log_enabled(k_error_level))
            GenICam::impl::log_message(
                k_error_level, fmt::format("Failed to map variable '{}' to either a constant or a pValue.", name));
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

parse_tree_result km_parse_tree(std::string_view text, token_state_container& state)
{
    return formula_parser(text, state).parse();
}

GenICam::expected<compiled_formula_data> compile_formula(std::string_view text, const lookup_variable_id& lookup)
{
    token_state_container state(lookup);
    state.reserve(count_output_tokens(text));
    const parse_tree_result result = km_parse_tree(text, state);
    if (!is_success(result.status)) {
        if (GenICam::impl::is_log_enabled(k_error_level))
            GenICam::impl::log_message(k_error_level,
                                       fmt::format("km_parse_tree failed with result={}. Last token view: '{}'.",
                                                   result.message, result.stopped_at));
        return std::unexpected(GenICam::make_error_code(GenICam::errors::formula_error));
    }
    try {
        return compiled_formula_data(state.tokens());
    } catch (const std::bad_alloc&) {
        return std::unexpected(GenICam::make_error_code(GenICam::errors::out_of_memory));
    }
}

} // namespace math_parser

// math_parser::parser_state: one running parse of a formula text. It holds the
// text not yet read, the token at hand (one token of lookahead), the output,
// the arithmetic rules that pick the operators, the nesting depth and the name
// that failed to resolve. Lives on the compiler's stack for one compilation.
#pragma once

#include "genicam_parser/math_parser/arithmetic_rules.h"
#include "genicam_parser/math_parser/parse_status.h"
#include "genicam_parser/math_parser/token_state_container.h"
#include "genicam_parser/math_parser/tokenizer.h"

#include <cstddef>
#include <string_view>

namespace math_parser {

class parser_state {
public:
    parser_state(std::string_view text, token_state_container& output, arithmetic_rules rules) noexcept;
    parser_state(const parser_state&) = delete;
    parser_state& operator=(const parser_state&) = delete;

    const lexical_token& current() const noexcept { return current_; }
    void advance() noexcept;
    bool at_end() const noexcept { return current_.id == token_id::end; }
    /// The status of stopping at the current token.
    parse_status status_here() const noexcept { return at_end() ? current_.status : parse_status::stopped; }
    /// After an operator that needs a right operand: stopped when the text goes on.
    parse_status require_operand() const noexcept;

    /// stopped, or output_failed when the program would grow beyond its bound.
    parse_status emit(output_token token) noexcept;
    token_state_container& output() noexcept { return output_; }
    arithmetic_rules rules() const noexcept { return rules_; }

    /// Remembers a name that did not resolve, for the failure report.
    void set_failed_name(std::string_view name) noexcept { failed_name_ = name; }
    /// The text at which parsing stopped; for a name that did not resolve, the name.
    std::string_view stopped_at() const noexcept;

    /// Counts one nesting level for as long as it lives.
    class depth_guard {
    public:
        explicit depth_guard(parser_state& state) noexcept : depth_(state.depth_) { ++depth_; }
        ~depth_guard() { --depth_; }
        depth_guard(const depth_guard&) = delete;
        depth_guard& operator=(const depth_guard&) = delete;
        bool too_deep() const noexcept;

    private:
        std::size_t& depth_;
    };

private:
    std::string_view rest_;
    token_state_container& output_;
    lexical_token current_{};
    std::string_view failed_name_{};
    std::size_t depth_ = 0;
    arithmetic_rules rules_;
};

} // namespace math_parser

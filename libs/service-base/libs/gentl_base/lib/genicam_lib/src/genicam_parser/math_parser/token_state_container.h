// The output of one running compilation together with its name lookup. The
// output is bounded: expressions are copied in at every use, so a chain of
// expressions that use each other twice doubles at every level, and without a
// bound a small hostile document could exhaust memory.
#pragma once

#include "genicam_parser/math_parser/formula_variables.h"
#include "genicam_parser/math_parser/output_token.h"

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace math_parser {

class token_state_container {
public:
    /// The longest program a formula may compile to.
    static constexpr std::size_t max_tokens = 16384;

    /// The subject names the node whose formula this is in log lines (may be empty).
    explicit token_state_container(const lookup_variable_id& lookup, std::string_view subject = {}) noexcept
        : lookup_(lookup)
        , subject_(subject)
    {
    }

    const lookup_variable_id& lookup() const noexcept { return lookup_; }
    std::string_view subject() const noexcept { return subject_; }

    /// Reserves room for about this many tokens (capped at max_tokens); never fails.
    void reserve(std::size_t count) noexcept;
    /// False, appending nothing, when the program would exceed max_tokens or
    /// memory runs out.
    bool append(output_token token) noexcept;
    bool append(std::span<const output_token> tokens) noexcept;

    std::span<const output_token> tokens() const noexcept { return tokens_; }

private:
    const lookup_variable_id& lookup_;
    std::string_view subject_;
    std::vector<output_token> tokens_;
};

} // namespace math_parser

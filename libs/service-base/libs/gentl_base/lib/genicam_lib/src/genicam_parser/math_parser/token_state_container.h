// The output of one running compilation together with its name lookup. The
// output is bounded: expressions are copied in at every use, so a chain of
// expressions that use each other twice doubles at every level, and without a
// bound a small hostile document could exhaust memory.
#pragma once

#include "genicam_parser/math_parser/formula_variables.h"
#include "genicam_parser/math_parser/output_token.h"

#include <cstddef>
#include <span>
#include <vector>

namespace math_parser {

class token_state_container {
public:
    /// The longest program a formula may compile to.
    static constexpr std::size_t max_tokens = 16384;

    explicit token_state_container(const lookup_variable_id& lookup) noexcept : lookup_(lookup) {}

    const lookup_variable_id& lookup() const noexcept { return lookup_; }

    /// Reserves room for about this many tokens (capped at max_tokens); never fails.
    void reserve(std::size_t count) noexcept;
    /// False, appending nothing, when the program would exceed max_tokens or
    /// memory runs out.
    bool append(output_token token) noexcept;
    bool append(std::span<const output_token> tokens) noexcept;

    std::span<const output_token> tokens() const noexcept { return tokens_; }

private:
    const lookup_variable_id& lookup_;
    std::vector<output_token> tokens_;
};

} // namespace math_parser

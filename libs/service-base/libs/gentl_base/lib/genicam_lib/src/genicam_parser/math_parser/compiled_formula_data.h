// A compiled formula: its output tokens in postfix order. Short programs (the
// common case) live inside the object; a longer one moves to one heap block.
// Owned by the formula node that compiled it, read-only afterwards, so any
// number of threads may evaluate it at once.
#pragma once

#include "genicam_parser/math_parser/output_token.h"

#include <array>
#include <cstddef>
#include <memory>
#include <span>

namespace math_parser {

class compiled_formula_data {
public:
    static constexpr std::size_t inline_capacity = 10;

    compiled_formula_data() noexcept = default;
    /// Copies the tokens; may throw std::bad_alloc for a program longer than inline_capacity.
    explicit compiled_formula_data(std::span<const output_token> tokens);

    compiled_formula_data(compiled_formula_data&& other) noexcept;
    compiled_formula_data& operator=(compiled_formula_data&& other) noexcept;
    compiled_formula_data(const compiled_formula_data&) = delete;
    compiled_formula_data& operator=(const compiled_formula_data&) = delete;
    ~compiled_formula_data() = default;

    std::span<const output_token> tokens() const noexcept;
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

private:
    std::array<output_token, inline_capacity> inline_tokens_{};
    std::unique_ptr<output_token[]> heap_tokens_;
    std::size_t size_ = 0;
};

} // namespace math_parser

// A compiled formula: its output tokens in postfix order. Short programs (the
// common case) live inside the object; a longer one moves to one block of the
// memory resource it was given (the heap by default; a document's arena for
// the programs its nodes keep).
// Owned by the formula node that compiled it, read-only afterwards, so any
// number of threads may evaluate it at once.
#pragma once

#include "genicam_parser/math_parser/output_token.h"

#include <array>
#include <cstddef>
#include <memory_resource>
#include <span>

namespace math_parser {

class compiled_formula_data {
public:
    static constexpr std::size_t inline_capacity = 10;

    compiled_formula_data() noexcept = default;
    /// Copies the tokens; may throw std::bad_alloc for a program longer than
    /// inline_capacity. The memory resource must outlive the object.
    explicit compiled_formula_data(std::span<const output_token> tokens,
                                   std::pmr::memory_resource* memory = std::pmr::new_delete_resource());

    compiled_formula_data(compiled_formula_data&& other) noexcept;
    compiled_formula_data& operator=(compiled_formula_data&& other) noexcept;
    compiled_formula_data(const compiled_formula_data&) = delete;
    compiled_formula_data& operator=(const compiled_formula_data&) = delete;
    ~compiled_formula_data();

    std::span<const output_token> tokens() const noexcept;
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

private:
    std::array<output_token, inline_capacity> inline_tokens_{};
    void release() noexcept;

    output_token* heap_tokens_ = nullptr;
    std::pmr::memory_resource* memory_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace math_parser

// Storage of a compiled formula with room for short programs inside the object.
#include "genicam_parser/math_parser/compiled_formula_data.h"

#include <algorithm>
#include <utility>

namespace math_parser {

compiled_formula_data::compiled_formula_data(std::span<const output_token> tokens) : size_(tokens.size())
{
    if (tokens.size() <= inline_capacity) {
        std::copy(tokens.begin(), tokens.end(), inline_tokens_.begin());
        return;
    }
    heap_tokens_ = std::make_unique_for_overwrite<output_token[]>(tokens.size());
    std::copy(tokens.begin(), tokens.end(), heap_tokens_.get());
}

compiled_formula_data::compiled_formula_data(compiled_formula_data&& other) noexcept
    : inline_tokens_(other.inline_tokens_),
      heap_tokens_(std::move(other.heap_tokens_)),
      size_(std::exchange(other.size_, 0))
{
}

compiled_formula_data& compiled_formula_data::operator=(compiled_formula_data&& other) noexcept
{
    if (this != &other) {
        inline_tokens_ = other.inline_tokens_;
        heap_tokens_ = std::move(other.heap_tokens_);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

std::span<const output_token> compiled_formula_data::tokens() const noexcept
{
    if (heap_tokens_)
        return {heap_tokens_.get(), size_};
    return {inline_tokens_.data(), size_};
}

} // namespace math_parser

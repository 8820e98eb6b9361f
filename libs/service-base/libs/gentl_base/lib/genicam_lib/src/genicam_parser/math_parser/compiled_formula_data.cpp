// Storage of a compiled formula with room for short programs inside the object.
#include "genicam_parser/math_parser/compiled_formula_data.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace math_parser {

// Keeps a program of up to 10 tokens in the inline array and copies an 11-token one to a block
// from the given resource. A non-null heap_tokens_ marks the block as the live storage; tokens()
// and release() both decide by it. Moving hands the block over and leaves the source empty.
compiled_formula_data::compiled_formula_data(std::span<const output_token> tokens,
                                             std::pmr::memory_resource* memory)
{
    if (tokens.size() <= inline_capacity) {
        std::copy(tokens.begin(), tokens.end(), inline_tokens_.begin());
        size_ = tokens.size();
        return;
    }
    std::pmr::polymorphic_allocator<output_token> allocator(memory);
    heap_tokens_ = allocator.allocate(tokens.size());
    memory_ = memory;
    std::uninitialized_copy(tokens.begin(), tokens.end(), heap_tokens_);
    size_ = tokens.size();
}

compiled_formula_data::compiled_formula_data(compiled_formula_data&& other) noexcept
    : inline_tokens_(other.inline_tokens_),
      heap_tokens_(std::exchange(other.heap_tokens_, nullptr)),
      memory_(std::exchange(other.memory_, nullptr)),
      size_(std::exchange(other.size_, 0))
{
}

compiled_formula_data& compiled_formula_data::operator=(compiled_formula_data&& other) noexcept
{
    if (this != &other) {
        // The old block goes first, while memory_ and size_ still describe it.
        release();
        inline_tokens_ = other.inline_tokens_;
        heap_tokens_ = std::exchange(other.heap_tokens_, nullptr);
        memory_ = std::exchange(other.memory_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

compiled_formula_data::~compiled_formula_data()
{
    release();
}

void compiled_formula_data::release() noexcept
{
    // Deallocation needs the count that was allocated, so size_ must still be unchanged here.
    // Token destructors do not run, so output_token has to stay trivially destructible.
    if (heap_tokens_ != nullptr) {
        std::pmr::polymorphic_allocator<output_token>(memory_).deallocate(heap_tokens_, size_);
        heap_tokens_ = nullptr;
        memory_ = nullptr;
    }
}

std::span<const output_token> compiled_formula_data::tokens() const noexcept
{
    if (heap_tokens_ != nullptr)
        return {heap_tokens_, size_};
    return {inline_tokens_.data(), size_};
}

} // namespace math_parser

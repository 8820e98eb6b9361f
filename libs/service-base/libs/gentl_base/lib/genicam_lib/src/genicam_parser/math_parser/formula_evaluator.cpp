// The formula evaluator. Both branches of a selection and both operands of
// "&&" and "||" have been evaluated before the operator runs (there is no
// short-circuit), so a failing variable anywhere fails the whole formula.
#include "genicam_parser/math_parser/formula_evaluator.h"

#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/math_parser/operators.h"
#include "genicam_parser/math_parser/tvalue.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <new>
#include <vector>

namespace math_parser {

namespace {

/// Values live inside the object up to inline_capacity; beyond that they move
/// once to a heap block sized for the whole program (a program can never need
/// more slots than it has tokens).
class value_stack {
public:
    static constexpr std::size_t inline_capacity = 20;

    explicit value_stack(std::size_t program_size) noexcept : program_size_(program_size) {}
    // Not copyable because slots_ may point into the object's own inline array; a memberwise copy
    // would keep pointing at the source's slots.
    value_stack(const value_stack&) = delete;
    value_stack& operator=(const value_stack&) = delete;

    /// May throw std::bad_alloc when the stack outgrows its inline slots.
    void push(tValue value)
    {
        if (size_ == capacity_)
            move_to_heap();
        slots_[size_++] = value;
    }
    // Neither pop nor top checks for an empty stack, so the caller must compare size() with the
    // operand count first.
    tValue pop() noexcept { return slots_[--size_]; }
    tValue& top() noexcept { return slots_[size_ - 1]; }
    std::size_t size() const noexcept { return size_; }

private:
    // Each token pushes at most one value, so the depth cannot pass the program size and one move
    // is enough. With 30 tokens, the 21st push allocates max(30, 40) = 40 slots.
    void move_to_heap()
    {
        heap_.assign(slots_, slots_ + size_);
        heap_.resize(std::max(program_size_, 2 * capacity_));
        // Taken only after the resize, which may reallocate the block that assign filled.
        slots_ = heap_.data();
        capacity_ = heap_.size();
    }

    std::array<tValue, inline_capacity> inline_slots_{};
    std::vector<tValue> heap_;
    tValue* slots_ = inline_slots_.data();
    std::size_t size_ = 0;
    std::size_t capacity_ = inline_capacity;
    std::size_t program_size_;
};

std::unexpected<std::error_code> failure(GenICam::error_value value) noexcept
{
    return std::unexpected(GenICam::make_error_code(value));
}

// Overload resolution picks the unary or binary saturating_counterpart from the pointer type. An
// operation without a counterpart, such as remainder, comes back unchanged.
template <typename Operation>
Operation operation_for(Operation operation, integer_overflow overflow) noexcept
{
    return overflow == integer_overflow::saturate ? saturating_counterpart(operation) : operation;
}

GenICam::expected<tValue> run(std::span<const output_token> tokens, const variable_reader& reader,
                              integer_overflow overflow)
{
    value_stack stack(tokens.size());
    for (const output_token& token : tokens) {
        switch (token.kind) {
        case output_token_kind::integer_constant:
            // The payload holds raw bits in both constant cases; the flag alone decides whether
            // they are read as an integer or as a double.
            stack.push(tValue{token.payload.bits, true});
            break;
        case output_token_kind::float_constant:
            stack.push(tValue{token.payload.bits, false});
            break;
        case output_token_kind::variable: {
            if (!reader)
                return failure(GenICam::errors::invalid_parameter);
            // For a variable the payload bits are the id handed to the reader.
            auto value = reader(token.payload.bits);
            if (!value)
                return std::unexpected(value.error());
            stack.push(*value);
            break;
        }
        case output_token_kind::unary_function: {
            if (stack.size() < 1)
                return failure(GenICam::errors::formula_error);
            const auto result = operation_for(token.payload.unary, overflow)(stack.top());
            if (!result)
                return failure(GenICam::errors::formula_error);
            stack.top() = *result;
            break;
        }
        case output_token_kind::binary_function: {
            if (stack.size() < 2)
                return failure(GenICam::errors::formula_error);
            // Operands were pushed left to right, so the right one is on top: 7 - 2 pops 2 and
            // then overwrites 7 with 5.
            const tValue right = stack.pop();
            const auto result = operation_for(token.payload.binary, overflow)(stack.top(), right);
            if (!result)
                return failure(GenICam::errors::formula_error);
            stack.top() = *result;
            break;
        }
        case output_token_kind::select: {
            if (stack.size() < 3)
                return failure(GenICam::errors::formula_error);
            // The stack holds condition, then-value and else-value, with the last on top. For 1 ?
            // 5 : 9 this pops 9, then 5, and replaces the condition 1 with 5.
            const tValue otherwise = stack.pop();
            const tValue then = stack.pop();
            stack.top() = is_true(stack.top()) ? then : otherwise;
            break;
        }
        default:
            return failure(GenICam::errors::formula_error);
        }
    }
    // Reached without a value only when there were no tokens: every operator fails if short of
    // operands and otherwise leaves its result behind.
    if (stack.size() == 0)
        return failure(GenICam::errors::formula_error);
    return stack.top();
}

} // namespace

GenICam::expected<tValue> evaluate_formula(const compiled_formula_data& program, const variable_reader& reader,
                                           integer_overflow overflow)
{
    if (program.empty())
        return failure(GenICam::errors::not_implemented);
    // Covers the stack's heap move and also a std::bad_alloc thrown by the reader; other
    // exceptions pass through to the caller.
    try {
        return run(program.tokens(), reader, overflow);
    } catch (const std::bad_alloc&) {
        return failure(GenICam::errors::out_of_memory);
    }
}

} // namespace math_parser

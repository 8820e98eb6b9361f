// One entry of a compiled formula: a constant, a variable id, or the address
// of the operation to apply, so that evaluation is a single pass with no
// lookups. Operations return no value when their result is undefined (integer
// division by zero, a NaN or out-of-range double where an integer is needed),
// which ends the evaluation with an error instead of undefined behaviour.
#pragma once

#include "genicam_parser/math_parser/tvalue.h"

#include <cstdint>
#include <optional>

namespace math_parser {

using unary_operation = std::optional<tValue> (*)(tValue operand) noexcept;
using binary_operation = std::optional<tValue> (*)(tValue left, tValue right) noexcept;

enum class output_token_kind : std::uint32_t {
    integer_constant = 0,
    float_constant = 1,
    unary_function = 2,
    binary_function = 3,
    select = 4,
    /// The payload is the caller's variable id, never 0.
    variable = 5,
};

struct output_token {
    output_token_kind kind = output_token_kind::integer_constant;
    union {
        std::uint64_t bits = 0;
        unary_operation unary;
        binary_operation binary;
    } payload;

    static output_token constant(tValue value) noexcept
    {
        output_token token;
        token.kind = value.is_integer ? output_token_kind::integer_constant : output_token_kind::float_constant;
        token.payload.bits = value.bits;
        return token;
    }
    static output_token variable(std::uint64_t id) noexcept
    {
        output_token token;
        token.kind = output_token_kind::variable;
        token.payload.bits = id;
        return token;
    }
    static output_token function(unary_operation operation) noexcept
    {
        output_token token;
        token.kind = output_token_kind::unary_function;
        token.payload.unary = operation;
        return token;
    }
    static output_token function(binary_operation operation) noexcept
    {
        output_token token;
        token.kind = output_token_kind::binary_function;
        token.payload.binary = operation;
        return token;
    }
    static output_token selection() noexcept
    {
        output_token token;
        token.kind = output_token_kind::select;
        return token;
    }
};

} // namespace math_parser

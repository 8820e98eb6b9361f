// Which arithmetic a formula follows. The floating-point formula nodes
// (SwissKnife, Converter) compute in doubles throughout, so a quotient of two
// integer literals keeps its fraction; the integer nodes (IntSwissKnife,
// IntConverter) keep integers while every operand is one.
#pragma once

#include <cstdint>

namespace math_parser {

enum class arithmetic_rules : std::uint8_t {
    /// "+", "-", "*", "/" and "**" of two integers give an integer.
    integer,
    /// "+", "-", "*", "/" and "**" always give a double.
    floating,
};

} // namespace math_parser

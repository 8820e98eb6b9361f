// The one value type of the formula language: a signed 64-bit integer or a
// double. Numbers stay integers while every operand is an integer; each
// operator and function decides the type of its result.
#pragma once

#include <bit>
#include <cstdint>

namespace math_parser {

struct tValue {
    /// The integer or the double's bits, as is_integer says.
    std::uint64_t bits = 0;
    bool is_integer = true;

    static constexpr tValue from_integer(std::int64_t value) noexcept
    {
        return {std::bit_cast<std::uint64_t>(value), true};
    }
    static constexpr tValue from_double(double value) noexcept
    {
        return {std::bit_cast<std::uint64_t>(value), false};
    }

    /// The payload read as an integer (meaningful when is_integer).
    constexpr std::int64_t integer() const noexcept { return std::bit_cast<std::int64_t>(bits); }
    /// The payload read as a double (meaningful when !is_integer).
    constexpr double floating() const noexcept { return std::bit_cast<double>(bits); }
    /// The value as a double, converting an integer.
    constexpr double to_double() const noexcept
    {
        return is_integer ? static_cast<double>(integer()) : floating();
    }

    /// Same type and same bits (so -0.0 differs from 0.0 and a NaN equals itself).
    friend constexpr bool operator==(const tValue&, const tValue&) = default;
};

/// The value as a condition: anything but zero is true. A NaN compares
/// unequal to zero and so counts as true.
constexpr bool is_true(tValue value) noexcept
{
    return value.is_integer ? value.integer() != 0 : value.floating() != 0.0;
}

} // namespace math_parser

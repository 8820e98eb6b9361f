// The arithmetic of the formula language. Integer operations wrap modulo 2^64
// (done in unsigned arithmetic so that nothing overflows a signed type);
// integer division by zero, INT64_MIN / -1 and a double that cannot become an
// integer have no defined result and yield no value, which the evaluator turns
// into an error instead of trapping. Bit operators truncate a double toward
// zero: camera formulas add a half and then mask ("(X / 1.024 + 0.5) &
// 0xFFFF") and count on the fraction being cut off, not rounded again. In
// integer formulas (IntSwissKnife, IntConverter) they work on 64 bits
// ("(HIGH << 32) | LOW" joins two registers); in floating-point formulas
// (SwissKnife, Converter) on 32-bit signed integers, as camera descriptions
// are written for: a "0x" literal is already its word there (the compiler
// reads 0xFFFFFFFF as -1), and any other operand outside the signed range,
// a decimal literal or a computed value, has no result (cutting it to its
// low bits would read 3000000000 >> 1 as -647483648); a shift count counts
// modulo 32 and the result is sign-extended back ("(X<<16)>>16"
// sign-extends a 16-bit raw value, so 0xFFFF reads -1).
#include "genicam_parser/math_parser/operators.h"
#include "genicam_parser/math_parser/tvalue.h"

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <type_traits>
#include <utility>

namespace math_parser {

namespace {

using result = std::optional<tValue>;

constexpr double k_two_pow_63 = 9223372036854775808.0;
constexpr std::int64_t k_int64_min = std::numeric_limits<std::int64_t>::min();

bool in_int64_range(double value) noexcept
{
    // False for NaN as well.
    return value >= -k_two_pow_63 && value < k_two_pow_63;
}

std::optional<std::int64_t> as_rounded_integer(tValue value) noexcept
{
    if (value.is_integer)
        return value.integer();
    return round_to_int64(value.floating());
}

std::optional<std::int64_t> as_truncated_integer(tValue value) noexcept
{
    if (value.is_integer)
        return value.integer();
    const double truncated = std::trunc(value.floating());
    if (!in_int64_range(truncated))
        return std::nullopt;
    return static_cast<std::int64_t>(truncated);
}

std::uint64_t as_unsigned(std::int64_t value) noexcept
{
    return static_cast<std::uint64_t>(value);
}

// Bit operators work on a word: std::uint64_t in integer formulas,
// std::uint32_t in floating-point ones.

/// The operand truncated to an integer, as the word's bits; nothing for an
/// operand the word's signed range does not hold, judged before its fraction
/// goes (2147483647.5 is past it). A 64-bit word holds every integer operand.
template <typename Word>
std::optional<Word> bit_operand(tValue value) noexcept
{
    using signed_word = std::make_signed_t<Word>;
    constexpr auto lowest = std::numeric_limits<signed_word>::min();
    constexpr auto highest = std::numeric_limits<signed_word>::max();
    const auto whole = as_truncated_integer(value);
    if (!whole || *whole < lowest || *whole > highest)
        return std::nullopt;
    if (!value.is_integer && (value.floating() < static_cast<double>(lowest) ||
                              value.floating() > static_cast<double>(highest)))
        return std::nullopt;
    return static_cast<Word>(as_unsigned(*whole));
}

/// A shift counts modulo the word's width.
template <typename Word>
constexpr Word shift_mask = sizeof(Word) * 8 - 1;

tValue integer(std::int64_t value) noexcept
{
    return tValue::from_integer(value);
}

tValue integer_from_bits(std::uint64_t bits) noexcept
{
    return tValue::from_integer(static_cast<std::int64_t>(bits));
}

/// The word read as a signed value of its width, sign-extended to 64 bits.
template <typename Word>
tValue bit_result(Word bits) noexcept
{
    return tValue::from_integer(static_cast<std::make_signed_t<Word>>(bits));
}

tValue floating(double value) noexcept
{
    return tValue::from_double(value);
}

tValue truth(bool value) noexcept
{
    return integer(value ? 1 : 0);
}

bool both_integers(tValue left, tValue right) noexcept
{
    return left.is_integer && right.is_integer;
}

/// Halves away from zero, written with floor and ceil as the language defines it.
double round_half_away(double x) noexcept
{
    const double f = std::floor(x);
    if (x >= 0.0)
        return x - f < 0.5 ? f : std::ceil(x);
    return x - f > 0.5 ? std::ceil(x) : f;
}

result add(tValue l, tValue r) noexcept
{
    if (both_integers(l, r))
        return integer_from_bits(as_unsigned(l.integer()) + as_unsigned(r.integer()));
    return floating(l.to_double() + r.to_double());
}

result subtract(tValue l, tValue r) noexcept
{
    if (both_integers(l, r))
        return integer_from_bits(as_unsigned(l.integer()) - as_unsigned(r.integer()));
    return floating(l.to_double() - r.to_double());
}

result multiply(tValue l, tValue r) noexcept
{
    if (both_integers(l, r))
        return integer_from_bits(as_unsigned(l.integer()) * as_unsigned(r.integer()));
    return floating(l.to_double() * r.to_double());
}

result divide(tValue l, tValue r) noexcept
{
    if (!both_integers(l, r))
        return floating(l.to_double() / r.to_double());
    const std::int64_t divisor = r.integer();
    if (divisor == 0 || (l.integer() == k_int64_min && divisor == -1))
        return std::nullopt;
    return integer(l.integer() / divisor);
}

result remainder(tValue l, tValue r) noexcept
{
    const auto dividend = as_rounded_integer(l);
    const auto divisor = as_rounded_integer(r);
    if (!dividend || !divisor || *divisor == 0)
        return std::nullopt;
    // The quotient of INT64_MIN / -1 overflows, but the remainder is exactly 0.
    if (*divisor == -1)
        return integer(0);
    return integer(*dividend % *divisor);
}

result power(tValue l, tValue r) noexcept
{
    const double value = std::pow(l.to_double(), r.to_double());
    if (!both_integers(l, r))
        return floating(value);
    const double truncated = std::trunc(value);
    if (!in_int64_range(truncated))
        return std::nullopt;
    return integer(static_cast<std::int64_t>(truncated));
}

constexpr std::int64_t k_int64_max = std::numeric_limits<std::int64_t>::max();

tValue saturated(bool above) noexcept
{
    return integer(above ? k_int64_max : k_int64_min);
}

result saturating_add(tValue l, tValue r) noexcept
{
    std::int64_t sum = 0;
    if (both_integers(l, r) && __builtin_add_overflow(l.integer(), r.integer(), &sum))
        return saturated(r.integer() > 0);
    return add(l, r);
}

result saturating_subtract(tValue l, tValue r) noexcept
{
    std::int64_t difference = 0;
    if (both_integers(l, r) && __builtin_sub_overflow(l.integer(), r.integer(), &difference))
        return saturated(r.integer() < 0);
    return subtract(l, r);
}

result saturating_multiply(tValue l, tValue r) noexcept
{
    std::int64_t product = 0;
    if (both_integers(l, r) && __builtin_mul_overflow(l.integer(), r.integer(), &product))
        return saturated((l.integer() < 0) == (r.integer() < 0));
    return multiply(l, r);
}

result saturating_divide(tValue l, tValue r) noexcept
{
    if (both_integers(l, r) && l.integer() == k_int64_min && r.integer() == -1)
        return saturated(true);
    return divide(l, r);
}

result saturating_power(tValue l, tValue r) noexcept
{
    if (both_integers(l, r)) {
        const double value = std::trunc(std::pow(l.to_double(), r.to_double()));
        if (!std::isnan(value) && !in_int64_range(value))
            return saturated(value > 0.0);
    }
    return power(l, r);
}

result saturating_negate(tValue operand) noexcept
{
    if (operand.is_integer && operand.integer() == k_int64_min)
        return saturated(true);
    return negate(operand);
}

// The floating-point formula nodes: every operand is a double first.
result add_as_double(tValue l, tValue r) noexcept
{
    return floating(l.to_double() + r.to_double());
}

result subtract_as_double(tValue l, tValue r) noexcept
{
    return floating(l.to_double() - r.to_double());
}

result multiply_as_double(tValue l, tValue r) noexcept
{
    return floating(l.to_double() * r.to_double());
}

result divide_as_double(tValue l, tValue r) noexcept
{
    return floating(l.to_double() / r.to_double());
}

result power_as_double(tValue l, tValue r) noexcept
{
    return floating(std::pow(l.to_double(), r.to_double()));
}

template <typename Compare>
result compare(tValue l, tValue r) noexcept
{
    if (both_integers(l, r))
        return truth(Compare{}(l.integer(), r.integer()));
    return truth(Compare{}(l.to_double(), r.to_double()));
}

result logical_and(tValue l, tValue r) noexcept
{
    return truth(is_true(l) && is_true(r));
}

result logical_or(tValue l, tValue r) noexcept
{
    return truth(is_true(l) || is_true(r));
}

template <typename Word, typename Operation>
result bitwise(tValue l, tValue r) noexcept
{
    const auto left = bit_operand<Word>(l);
    const auto right = bit_operand<Word>(r);
    if (!left || !right)
        return std::nullopt;
    return bit_result<Word>(static_cast<Word>(Operation{}(*left, *right)));
}

template <typename Word>
result shift_right(tValue l, tValue r) noexcept
{
    const auto value = bit_operand<Word>(l);
    const auto count = bit_operand<Word>(r);
    if (!value || !count)
        return std::nullopt;
    // Arithmetic shift: the sign of the word propagates.
    const auto signed_value = static_cast<std::make_signed_t<Word>>(*value);
    return bit_result<Word>(static_cast<Word>(signed_value >> (*count & shift_mask<Word>)));
}

template <typename Word>
result shift_left(tValue l, tValue r) noexcept
{
    const auto value = bit_operand<Word>(l);
    const auto count = bit_operand<Word>(r);
    if (!value || !count)
        return std::nullopt;
    return bit_result<Word>(static_cast<Word>(*value << (*count & shift_mask<Word>)));
}

template <typename Word>
std::optional<tValue> complement(tValue operand) noexcept
{
    const auto value = bit_operand<Word>(operand);
    if (!value)
        return std::nullopt;
    return bit_result<Word>(static_cast<Word>(~*value));
}

template <double (*Function)(double)>
result double_function(tValue operand) noexcept
{
    return floating(Function(operand.to_double()));
}

double std_atan(double x) noexcept { return std::atan(x); }
double std_cos(double x) noexcept { return std::cos(x); }
double std_sin(double x) noexcept { return std::sin(x); }
double std_tan(double x) noexcept { return std::tan(x); }
double std_fabs(double x) noexcept { return std::fabs(x); }
double std_exp(double x) noexcept { return std::exp(x); }
double std_log(double x) noexcept { return std::log(x); }
double std_log10(double x) noexcept { return std::log10(x); }
double std_sqrt(double x) noexcept { return std::sqrt(x); }
double std_floor(double x) noexcept { return std::floor(x); }
double std_ceil(double x) noexcept { return std::ceil(x); }
double std_asin(double x) noexcept { return std::asin(x); }
double std_acos(double x) noexcept { return std::acos(x); }

result truncate(tValue operand) noexcept
{
    // Truncating through a signed 64-bit integer; an integer is already exact.
    if (operand.is_integer)
        return floating(static_cast<double>(operand.integer()));
    const double truncated = std::trunc(operand.floating());
    if (!in_int64_range(truncated))
        return std::nullopt;
    return floating(static_cast<double>(static_cast<std::int64_t>(truncated)));
}

result sign(tValue operand) noexcept
{
    if (operand.is_integer) {
        const std::int64_t value = operand.integer();
        return integer(value > 0 ? 1 : (value < 0 ? -1 : 0));
    }
    const double value = operand.floating();
    if (value < 0.0)
        return floating(-1.0);
    if (value == 0.0)
        return operand; // keeps -0.0
    return floating(1.0); // positive or NaN
}

using binary_row = std::pair<token_id, binary_operation>;

constexpr std::array<binary_row, 19> k_binary_operator_table{{
    {token_id::plus, &add},
    {token_id::minus, &subtract},
    {token_id::multiply, &multiply},
    {token_id::divide, &divide},
    {token_id::remainder, &remainder},
    {token_id::power, &power},
    {token_id::greater, &compare<std::greater<>>},
    {token_id::greater_equal, &compare<std::greater_equal<>>},
    {token_id::less, &compare<std::less<>>},
    {token_id::less_equal, &compare<std::less_equal<>>},
    {token_id::equal, &compare<std::equal_to<>>},
    {token_id::not_equal, &compare<std::not_equal_to<>>},
    {token_id::logical_and, &logical_and},
    {token_id::logical_or, &logical_or},
    {token_id::bitwise_and, &bitwise<std::uint64_t, std::bit_and<>>},
    {token_id::bitwise_or, &bitwise<std::uint64_t, std::bit_or<>>},
    {token_id::bitwise_xor, &bitwise<std::uint64_t, std::bit_xor<>>},
    {token_id::shift_right, &shift_right<std::uint64_t>},
    {token_id::shift_left, &shift_left<std::uint64_t>},
}};

// The rows whose operation differs under the floating-point rules.
constexpr std::array<binary_row, 10> k_floating_operator_table{{
    {token_id::plus, &add_as_double},
    {token_id::minus, &subtract_as_double},
    {token_id::multiply, &multiply_as_double},
    {token_id::divide, &divide_as_double},
    {token_id::power, &power_as_double},
    {token_id::bitwise_and, &bitwise<std::uint32_t, std::bit_and<>>},
    {token_id::bitwise_or, &bitwise<std::uint32_t, std::bit_or<>>},
    {token_id::bitwise_xor, &bitwise<std::uint32_t, std::bit_xor<>>},
    {token_id::shift_right, &shift_right<std::uint32_t>},
    {token_id::shift_left, &shift_left<std::uint32_t>},
}};

using unary_row = std::pair<std::string_view, unary_operation>;

// Every function under its upper-case and its lower-case name; mixed case is not a name.
constexpr std::array<unary_row, 32> k_unary_function_table{{
    {"ATAN", &double_function<std_atan>}, {"COS", &double_function<std_cos>},
    {"SIN", &double_function<std_sin>},   {"TAN", &double_function<std_tan>},
    {"ABS", &double_function<std_fabs>},  {"EXP", &double_function<std_exp>},
    {"LN", &double_function<std_log>},    {"LG", &double_function<std_log10>},
    {"SQRT", &double_function<std_sqrt>}, {"TRUNC", &truncate},
    {"FLOOR", &double_function<std_floor>}, {"CEIL", &double_function<std_ceil>},
    {"ASIN", &double_function<std_asin>}, {"ACOS", &double_function<std_acos>},
    {"SGN", &sign},                       {"NEG", &negate},
    {"atan", &double_function<std_atan>}, {"cos", &double_function<std_cos>},
    {"sin", &double_function<std_sin>},   {"tan", &double_function<std_tan>},
    {"abs", &double_function<std_fabs>},  {"exp", &double_function<std_exp>},
    {"ln", &double_function<std_log>},    {"lg", &double_function<std_log10>},
    {"sqrt", &double_function<std_sqrt>}, {"trunc", &truncate},
    {"floor", &double_function<std_floor>}, {"ceil", &double_function<std_ceil>},
    {"asin", &double_function<std_asin>}, {"acos", &double_function<std_acos>},
    {"sgn", &sign},                       {"neg", &negate},
}};

} // namespace

std::optional<std::int64_t> round_to_int64(double value) noexcept
{
    const double rounded = std::round(value);
    if (!in_int64_range(rounded))
        return std::nullopt;
    return static_cast<std::int64_t>(rounded);
}

binary_operation find_binary_operator(token_id id, arithmetic_rules rules) noexcept
{
    if (rules == arithmetic_rules::floating) {
        for (const auto& [row_id, operation] : k_floating_operator_table) {
            if (row_id == id)
                return operation;
        }
    }
    for (const auto& [row_id, operation] : k_binary_operator_table) {
        if (row_id == id)
            return operation;
    }
    return nullptr;
}

unary_operation find_unary_function(std::string_view name) noexcept
{
    for (const auto& [row_name, operation] : k_unary_function_table) {
        if (row_name == name)
            return operation;
    }
    return nullptr;
}

std::optional<tValue> negate(tValue operand) noexcept
{
    if (operand.is_integer)
        return integer_from_bits(0 - as_unsigned(operand.integer()));
    return floating(-operand.floating());
}

binary_operation saturating_counterpart(binary_operation operation) noexcept
{
    if (operation == &add)
        return &saturating_add;
    if (operation == &subtract)
        return &saturating_subtract;
    if (operation == &multiply)
        return &saturating_multiply;
    if (operation == &divide)
        return &saturating_divide;
    if (operation == &power)
        return &saturating_power;
    return operation;
}

unary_operation saturating_counterpart(unary_operation operation) noexcept
{
    return operation == &negate ? &saturating_negate : operation;
}

unary_operation find_complement(arithmetic_rules rules) noexcept
{
    return rules == arithmetic_rules::floating ? &complement<std::uint32_t> : &complement<std::uint64_t>;
}

std::optional<tValue> round_to_digits(tValue x, tValue digits) noexcept
{
    const auto places = as_rounded_integer(digits);
    if (!places)
        return std::nullopt;
    const double value = x.to_double();
    if (*places == 0)
        return floating(round_half_away(value));
    const double scale = std::pow(10.0, static_cast<double>(*places));
    return floating(round_half_away(value * scale) / scale);
}

std::optional<tValue> round_to_whole(tValue x) noexcept
{
    return round_to_digits(x, integer(0));
}

} // namespace math_parser

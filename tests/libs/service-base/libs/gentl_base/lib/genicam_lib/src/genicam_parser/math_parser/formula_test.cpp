// The formula language end to end: one table of (formula, arithmetic rules,
// expected value or error and message) over a small set of named variables,
// covering precedence and associativity, integer and floating-point
// semantics, every operator and function, names, compile failures, and the
// operations that have no defined integer result. Runs under UBSan as well: none of it may invoke undefined
// behaviour.
#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/impl/log_hook.h"
#include "genicam_parser/math_parser/formula_compiler.h"
#include "genicam_parser/math_parser/formula_evaluator.h"
#include "genicam_parser/math_parser/operators.h"
#include "genicam_parser/math_parser/tokenizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory_resource>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using math_parser::tValue;

// The ends of the signed 64-bit range, where the table expects integer sums and products to wrap
// and literals to saturate.
constexpr std::int64_t i64_min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t i64_max = std::numeric_limits<std::int64_t>::max();
constexpr double infinity = std::numeric_limits<double>::infinity();

// Filled by capture_log, a free function without an object of its own. Tests that read it clear it
// first, since it lives as long as the process.
std::vector<std::string> g_log;

// Keeps the text alone; level and source location play no part in these tests. The view is copied
// into a string because it need not outlive the call.
void capture_log(const std::source_location&, int, std::string_view message)
{
    g_log.emplace_back(message);
}

/// The names every formula of the table may use.
class formula_variables {
public:
    // Fills variables, then constants, then the one expression. The order matters for the last
    // step: compiling "Five*2" goes through lookup(), which finds Five only if it has been added
    // before.
    formula_variables()
    {
        add_variable("Five", tValue::from_integer(5));
        add_variable("Half", tValue::from_double(0.5));
        add_variable("Min64", tValue::from_integer(i64_min));
        add_variable("X.Max", tValue::from_integer(100));
        add_variable("Unbound", std::nullopt); // reading it fails like a register of an unbound port
        // Contains dots, so the tokenizer has to take the whole dotted text as one name.
        constants_["SEL.Entry.Mono8"] = tValue::from_integer(17);
        constants_["pi"] = tValue::from_integer(3);
        constants_["PI"] = tValue::from_integer(0); // shadowed by the built-in constant
        constants_["E"] = tValue::from_integer(0);
        // Compiled with the default integer rules, so "Twice" gives the integer 10.
        expressions_.emplace("Twice", compile("Five*2"));
    }

    // Searches variables first, then expressions, then constants; a name in none of them returns
    // with found still false. The returned function captures this object, so it must not be used
    // after the object is gone.
    math_parser::lookup_variable_id lookup() const
    {
        return [this](std::string_view name) {
            math_parser::variable_lookup_result result;
            const std::string key(name);
            if (const auto it = ids_.find(key); it != ids_.end()) {
                result.found = true;
                result.variable_id = it->second;
            } else if (const auto expr = expressions_.find(key); expr != expressions_.end()) {
                result.found = true;
                // Points into the map. Elements of a std::map keep their address when others are
                // added, so the pointer stays valid for the compilation that copies the program
                // in.
                result.expression_program = &expr->second;
            } else if (const auto constant = constants_.find(key); constant != constants_.end()) {
                result.found = true;
                result.constant = constant->second;
            }
            return result;
        };
    }

    // Supplies variable values during evaluation. An id that was not handed out makes at() throw
    // std::out_of_range, while a known id without a value gives the port_not_bound error.
    math_parser::variable_reader reader() const
    {
        return [this](std::uint64_t id) -> GenICam::expected<tValue> {
            const auto& value = values_.at(id);
            if (!value)
                return std::unexpected(GenICam::make_error_code(GenICam::errors::port_not_bound));
            return *value;
        };
    }

    // Compiles with integer rules and records a test failure if that does not work. EXPECT does
    // not stop the caller, so an empty program is returned in that case and there is always
    // something to store.
    math_parser::compiled_formula_data compile(std::string_view text) const
    {
        auto program = math_parser::compile_formula(text, lookup());
        EXPECT_TRUE(program.has_value()) << text;
        return program ? std::move(*program) : math_parser::compiled_formula_data{};
    }

private:
    void add_variable(const std::string& name, std::optional<tValue> value)
    {
        // Ids count up from 1000, taken from the map's size before the insertion: Five gets 1000,
        // Half 1001. Each name may be added once only, because a repeated name would not enlarge
        // the map and the next new name would receive the same id.
        const std::uint64_t id = 1000 + ids_.size();
        ids_[name] = id;
        values_[id] = value;
    }

    std::map<std::string, std::uint64_t> ids_;
    // An empty optional marks a variable that exists but cannot be read.
    std::map<std::uint64_t, std::optional<tValue>> values_;
    std::map<std::string, tValue> constants_;
    std::map<std::string, math_parser::compiled_formula_data> expressions_;
};

// What a row of the table expects. The factory functions below fill just the fields their kind
// needs; the test looks at the others only for the kinds that use them.
struct outcome {
    // not_a_number is a kind of its own because a NaN is unequal to itself and cannot be checked
    // by comparing values.
    enum class kind { value, not_a_number, compile_error, evaluation_error };
    kind what = kind::value;
    tValue value{};
    GenICam::error_value error = 0;
    // A view, so it must refer to text that outlives the table; the rows pass string literals.
    std::string_view message{};
};

// Expects a result of integer kind: a row with integer(1) fails if the formula yields the double
// 1.0.
outcome integer(std::int64_t value)
{
    return {.what = outcome::kind::value, .value = tValue::from_integer(value)};
}
// Expects a result of floating-point kind with exactly these bits, so -0.0 and 0.0 are different
// expectations.
outcome floating(double value)
{
    return {.what = outcome::kind::value, .value = tValue::from_double(value)};
}
outcome not_a_number()
{
    return {.what = outcome::kind::not_a_number};
}
/// Refused at compile time with 0x80000103; the log names the message.
outcome refused(std::string_view message)
{
    return {.what = outcome::kind::compile_error, .error = GenICam::errors::formula_error, .message = message};
}
// The formula must compile and then fail while it is evaluated. Here only the error code is
// checked, not a log message.
outcome fails(GenICam::error_value error)
{
    return {.what = outcome::kind::evaluation_error, .error = error};
}

/// The start of the compiler's failure log line for a status message.
std::string failure_log_line(std::string_view message)
{
    // The closing full stop belongs to the search text, so a status message that merely starts
    // with the expected words does not match. In the real line the last token may follow, which is
    // why the test searches instead of comparing the whole line.
    return "km_parse_tree failed with result=" + std::string(message) + ".";
}

// One formula with its expectation. The name becomes the suffix of the test name and must be
// unique within its suite.
struct formula_case {
    std::string name;
    std::string text;
    outcome expected;
    /// The rules of the node kind the formula belongs to.
    math_parser::arithmetic_rules rules = math_parser::arithmetic_rules::integer;
};

constexpr auto floating_rules = math_parser::arithmetic_rules::floating;

std::string repeated(std::string_view piece, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += piece;
    return text;
}

// Depth 2 gives "1+(1+(1))", which is 3, so the value is depth + 1. Each left-hand 1 has to wait
// on the evaluation stack until the parenthesis after it is done, so the stack grows with the
// depth.
std::string nested_sum(std::size_t depth)
{
    return repeated("1+(", depth) + "1" + repeated(")", depth);
}

// Gives each row a fresh set of variables and an empty log, so rows do not affect one another and
// can run in any order.
class formula_table : public ::testing::TestWithParam<formula_case> {
protected:
    void SetUp() override
    {
        g_log.clear();
        GenICam::impl::set_log_handler(&capture_log, 2);
    }
    // Takes capture_log out again, so tests after this one do not write to g_log.
    void TearDown() override { GenICam::impl::set_log_handler(nullptr, 2); }

    formula_variables variables_;
};

// Follows a row through both stages: compilation with the row's rules, then evaluation with the
// reader of the same variables. Ids in the program come from lookup() and are resolved by
// reader(), so both must belong to one object.
TEST_P(formula_table, compiles_and_evaluates)
{
    const auto& c = GetParam();
    const auto program = math_parser::compile_formula(c.text, variables_.lookup(), c.rules);
    if (c.expected.what == outcome::kind::compile_error) {
        ASSERT_FALSE(program.has_value()) << "compiled: " << c.text;
        EXPECT_EQ(program.error(), GenICam::make_error_code(c.expected.error));
        ASSERT_FALSE(g_log.empty());
        // The compiler's summary is its last line; an unknown name, for example, logs a line of
        // its own before it.
        EXPECT_NE(g_log.back().find(failure_log_line(c.expected.message)), std::string::npos) << g_log.back();
        // There is no program to evaluate, and dereferencing it below would be undefined.
        return;
    }
    // On an unexpected refusal, the last log line is shown as the reason.
    ASSERT_TRUE(program.has_value()) << (g_log.empty() ? std::string() : g_log.back());
    const auto value = math_parser::evaluate_formula(*program, variables_.reader());
    switch (c.expected.what) {
    // The value is printed as raw bits, because its kind is not known when an error was expected.
    case outcome::kind::evaluation_error:
        ASSERT_FALSE(value.has_value()) << "value bits " << value->bits;
        EXPECT_EQ(value.error(), GenICam::make_error_code(c.expected.error)) << value.error().message();
        break;
    // The kind is checked first, since floating() is meant for a value of floating-point kind. The
    // bits of a NaN are not compared, as more than one pattern stands for it.
    case outcome::kind::not_a_number:
        ASSERT_TRUE(value.has_value()) << value.error().message();
        EXPECT_FALSE(value->is_integer);
        EXPECT_TRUE(std::isnan(value->floating()));
        break;
    // Only kind::value arrives here; compile_error has already returned above.
    default:
        ASSERT_TRUE(value.has_value()) << value.error().message();
        EXPECT_EQ(value->is_integer, c.expected.value.is_integer);
        // The branch follows the kind actually obtained. If it differs from the expected one, the
        // check before has already recorded the failure, and these comparisons merely add detail.
        if (value->is_integer)
            EXPECT_EQ(value->integer(), c.expected.value.integer());
        else
            EXPECT_EQ(value->floating(), c.expected.value.floating());
        // Same bits as well: tells -0.0 from 0.0.
        EXPECT_EQ(value->bits, c.expected.value.bits);
    }
}

// These rules differ from C and from usual mathematics. Power groups to the left, so 2**3**2 is
// 8**2 = 64 and not 2**9 = 512, and it shares its level with the product, so Five*2**2 is 10**2 =
// 100. Comparison and logical operators share one level too: 1=1&&2=2 is read as ((1=1)&&2)=2,
// which is 1=2 and gives 0. Parentheses are needed to get 1. Bit operators bind tighter than
// comparisons but looser than sums: Five+1<<2 is 6<<2 = 24.
INSTANTIATE_TEST_SUITE_P(
    precedence, formula_table,
    ::testing::Values(
        formula_case{"power_associates_left", "2**3**2", integer(64)},
        formula_case{"prefix_minus_binds_tighter_than_power", "-2**2", integer(4)},
        formula_case{"power_shares_level_with_product", "Five*2**2", integer(100)},
        formula_case{"product_before_sum", "1+2*3", integer(7)},
        formula_case{"bitwise_looser_than_sum", "Five+1<<2", integer(24)},
        formula_case{"bitwise_tighter_than_comparison", "Five&1=1", integer(1)},
        formula_case{"logical_shares_level_with_comparison", "1=1&&2=2", integer(0)},
        formula_case{"parentheses_group", "(1=1)&&(2=2)", integer(1)},
        formula_case{"selection_nests_to_the_right", "0?1:0?2:3", integer(3)},
        formula_case{"selection_in_then_part", "1?0?5:6:7", integer(6)},
        formula_case{"sum_associates_left", "10-4-3", integer(3)}),
    [](const auto& param_info) { return param_info.param.name; });

// Conversion to integer depends on the operator. Remainder rounds its operands, so 7%2.5 is 7%3 =
// 1, while bit operators cut the fraction off, so -2.9^0 is -2 and ~2.5 is ~2 = -3. Sums,
// differences, products and negation wrap at 64 bits. Shift counts are taken modulo 64: 1<<65 is
// 1<<1 = 2. Or and xor share a level: 12|3^5 is 15^5 = 10. A NaN counts as true in conditions,
// although it compares unequal even to itself.
INSTANTIATE_TEST_SUITE_P(
    arithmetic, formula_table,
    ::testing::Values(
        formula_case{"integer_quotient_truncates", "7/2", integer(3)},
        formula_case{"negative_quotient_truncates_to_zero", "-7/2", integer(-3)},
        formula_case{"remainder_has_sign_of_left", "-7%3", integer(-1)},
        formula_case{"double_quotient", "7.0/2", floating(3.5)},
        formula_case{"remainder_rounds_double_operand", "7%2.5", integer(1)},
        formula_case{"integer_equals_double", "1=1.0", integer(1)},
        formula_case{"double_division_by_zero_is_infinite", "1/0.0", floating(infinity)},
        formula_case{"sum_wraps", "9223372036854775807+1", integer(i64_min)},
        formula_case{"difference_wraps", "Min64-1", integer(i64_max)},
        formula_case{"product_wraps", "Min64*-1", integer(i64_min)},
        formula_case{"negation_wraps", "-Min64", integer(i64_min)},
        formula_case{"integer_power_in_range", "2**62", integer(std::int64_t{1} << 62)},
        formula_case{"negative_integer_power_reaches_minimum", "(0-2)**63", integer(i64_min)},
        formula_case{"double_power", "2.0**64", floating(18446744073709551616.0)},
        formula_case{"mixed_types_give_double", "Five+Half", floating(5.5)},
        formula_case{"shift_count_modulo_64", "1<<65", integer(2)},
        formula_case{"shift_right_is_arithmetic", "-8>>1", integer(-4)},
        formula_case{"shift_into_sign_bit", "1<<63", integer(i64_min)},
        formula_case{"bitwise_truncates_double", "5.5&3", integer(1)},
        formula_case{"and_truncates_fraction_below_one", "0.7&0xFFFF", integer(0)},
        formula_case{"and_truncates_negative_toward_zero", "-0.7&0xFFFF", integer(0)},
        formula_case{"or_truncates_double", "2.9|0", integer(2)},
        formula_case{"xor_truncates_negative_double", "-2.9^0", integer(-2)},
        formula_case{"shift_right_truncates_double_operand", "5.9>>1", integer(2)},
        formula_case{"shift_left_truncates_double_operand", "1.9<<3", integer(8)},
        formula_case{"shift_count_truncated", "8>>1.9", integer(4)},
        formula_case{"add_half_then_mask", "(0.2/1.024+0.5)&0xFFFF", integer(0)},
        formula_case{"bitwise_or_xor", "12|3^5", integer(10)},
        formula_case{"complement", "~0", integer(-1)},
        formula_case{"complement_truncates_double", "~2.5", integer(-3)},
        formula_case{"prefix_plus_changes_nothing", "+-+3", integer(-3)},
        formula_case{"negated_double_zero", "-0.0", floating(-0.0)},
        formula_case{"nan_compares_unequal", "SQRT(-1)<>SQRT(-1)", integer(1)},
        formula_case{"nan_compares_not_equal", "SQRT(-1)=SQRT(-1)", integer(0)},
        formula_case{"nan_compares_not_less", "SQRT(-1)<1", integer(0)},
        formula_case{"nan_is_true", "SQRT(-1)&&1", integer(1)},
        formula_case{"double_zero_is_false", "0.0||0", integer(0)},
        formula_case{"nan_condition_is_true", "SQRT(-1)?1:2", integer(1)},
        formula_case{"selection_keeps_branch_type", "1?2:3.5", integer(2)},
        formula_case{"stack_beyond_inline_slots", nested_sum(40), integer(41)}),
    [](const auto& param_info) { return param_info.param.name; });

// SwissKnife and Converter formulas: every arithmetic operator works on
// doubles, integer literals included; the remainder, comparisons and bit
// operators keep their integer results.
INSTANTIATE_TEST_SUITE_P(
    floating_rules, formula_table,
    ::testing::Values(
        formula_case{"quotient_of_integers_is_double", "7/2", floating(3.5), floating_rules},
        formula_case{"frame_period_from_integer_literals", "1000000000/(1*30*2)", floating(1000000000.0 / 60.0),
                     floating_rules},
        formula_case{"sum_of_integers_is_double", "Five+1", floating(6.0), floating_rules},
        formula_case{"difference_of_integers_is_double", "1-Five", floating(-4.0), floating_rules},
        formula_case{"product_of_integers_is_double", "Five*3", floating(15.0), floating_rules},
        formula_case{"power_with_negative_exponent", "2**-1", floating(0.5), floating_rules},
        formula_case{"quotient_of_bit_results_is_double", "(Five&1)/2", floating(0.5), floating_rules},
        formula_case{"integer_division_by_zero_is_infinite", "1/0", floating(infinity), floating_rules},
        formula_case{"zero_by_zero", "0/0", not_a_number(), floating_rules},
        formula_case{"no_wrap_beyond_64_bits", "9223372036854775807+1", floating(9223372036854775808.0),
                     floating_rules},
        formula_case{"remainder_stays_integer", "7%2", integer(1), floating_rules},
        formula_case{"comparison_stays_integer", "7/2>3", integer(1), floating_rules},
        formula_case{"mask_stays_integer", "(7/2+0.5)&0xFF", integer(4), floating_rules},
        formula_case{"negation_keeps_type", "-Five", integer(-5), floating_rules},
        formula_case{"round_then_scale", "ROUND(1000/3)*3", floating(999.0), floating_rules},
        formula_case{"integer_rules_keep_truncating_quotient", "1000000000/(1*30*2)", integer(16666666)}),
    [](const auto& param_info) { return param_info.param.name; });

// A literal past the signed 64-bit range stays at its end, never wraps: in a
// word formula 0x8000000000000000 is then the low 32 bits of 2^63 - 1.
INSTANTIATE_TEST_SUITE_P(
    literal_range, formula_table,
    ::testing::Values(formula_case{"hex_two_pow_63_saturates", "0x8000000000000000>>63", integer(0)},
                      formula_case{"hex_all_ones_saturates", "0xFFFFFFFFFFFFFFFF-1", integer(i64_max - 1)},
                      formula_case{"decimal_two_pow_63_saturates", "9223372036854775808-1", integer(i64_max - 1)},
                      formula_case{"hex_two_pow_63_in_a_word_formula", "0x8000000000000000", integer(-1),
                                   floating_rules}),
    [](const auto& param_info) { return param_info.param.name; });

// Bit operators: on 64 bits in integer formulas (a register pair joined with
// "<< 32"), on 32-bit words in floating-point ones, where camera descriptions
// sign-extend a 16-bit raw value with "(X<<16)>>16" and mask with
// 0xFFFFFFFF: a "0x" literal is its low 32 bits read as signed (0xFFFFFFFF
// is -1), any other operand must lie in the signed 32-bit range and is an
// error beyond it, never its low bits; the result is the word read as signed.
INSTANTIATE_TEST_SUITE_P(
    bit_operator_width, formula_table,
    ::testing::Values(
        formula_case{"sign_extension_32", "(40000<<16)>>16", integer(-25536), floating_rules},
        formula_case{"sign_extension_of_all_ones_32", "(0xFFFF<<16)>>16", integer(-1), floating_rules},
        formula_case{"sign_extension_then_scale_32", "((0x9C40<<16)>>16)*0.1", floating(-25536 * 0.1), floating_rules},
        formula_case{"shift_count_modulo_32", "1<<33", integer(2), floating_rules},
        formula_case{"shift_into_sign_bit_32", "1<<31", integer(-2147483648), floating_rules},
        formula_case{"or_at_the_bottom_of_32", "-2147483648|0", integer(-2147483648), floating_rules},
        formula_case{"and_at_the_top_of_32", "2147483647&-1", integer(2147483647), floating_rules},
        formula_case{"shift_of_the_lowest_32", "-2147483648>>31", integer(-1), floating_rules},
        formula_case{"complement_32", "~0x7FFFFFFF", integer(-2147483648), floating_rules},
        formula_case{"shift_truncates_double_32", "(5.9*1)>>1", integer(2), floating_rules},
        // A "0x" literal is a 32-bit word: its low 32 bits, read as signed.
        formula_case{"mask_of_all_ones_32", "0xFFFFFFFF&1", integer(1), floating_rules},
        formula_case{"plain_all_ones_32", "0xFFFFFFFF", integer(-1), floating_rules},
        formula_case{"plain_all_ones_in_capitals_32", "0XFFFFFFFF", integer(-1), floating_rules},
        formula_case{"negated_top_bit_32", "-0x80000000", integer(2147483648), floating_rules},
        formula_case{"negated_top_bit_as_operand_32", "-0x80000000|0", fails(GenICam::errors::formula_error),
                     floating_rules},
        formula_case{"low_bits_by_mask_32", "(0x12345678*1.0)&0xFFFF", integer(0x5678), floating_rules},
        formula_case{"or_of_the_top_bit_32", "0x80000000|1", integer(-2147483647), floating_rules},
        formula_case{"mask_beyond_32", "0x100000000&1", integer(0), floating_rules},
        formula_case{"or_beyond_32", "0x100000000|0", integer(0), floating_rules},
        formula_case{"mask_of_33_bits", "0x1FFFFFFFF&1", integer(1), floating_rules},
        formula_case{"xor_beyond_32", "0x100000005^1", integer(4), floating_rules},
        formula_case{"complement_beyond_32", "~0x100000000", integer(-1), floating_rules},
        // Past the signed 64-bit range a literal is 2^63 - 1 first.
        formula_case{"longest_hex_32", "0xFFFFFFFFFFFFFFFE", integer(-1), floating_rules},
        formula_case{"longest_signed_hex_32", "0x7FFFFFFFFFFFFFFE", integer(-2), floating_rules},
        // A decimal literal or a computed value past the signed range is refused.
        formula_case{"shifted_beyond_32", "3000000000>>1", fails(GenICam::errors::formula_error), floating_rules},
        formula_case{"just_past_the_top_32", "2147483648|0", fails(GenICam::errors::formula_error), floating_rules},
        formula_case{"decimal_all_ones_32", "4294967295&1", fails(GenICam::errors::formula_error), floating_rules},
        formula_case{"power_past_the_top_32", "(2**31)|0", fails(GenICam::errors::formula_error), floating_rules},
        formula_case{"and_of_decimal_and_mask_32", "3000000000&0xFFFFFFFF", fails(GenICam::errors::formula_error),
                     floating_rules},
        // A fraction past the signed range is no 32-bit value, whatever its truncation.
        formula_case{"fraction_past_the_top_32", "2147483647.5|0", fails(GenICam::errors::formula_error),
                     floating_rules},
        formula_case{"fraction_past_the_bottom_32", "-2147483648.5|0", fails(GenICam::errors::formula_error),
                     floating_rules},
        formula_case{"power_shifted_beyond_32", "2**40>>32", fails(GenICam::errors::formula_error), floating_rules},
        formula_case{"below_32_shifted", "-2147483649>>1", fails(GenICam::errors::formula_error), floating_rules},
        formula_case{"shift_count_beyond_32", "1<<4294967296", fails(GenICam::errors::formula_error),
                     floating_rules},
        formula_case{"double_beyond_32", "(3000000000.5*1)&1", fails(GenICam::errors::formula_error),
                     floating_rules},
        formula_case{"no_sign_extension_64", "(40000<<16)>>16", integer(40000)},
        formula_case{"register_pair_64", "(0x12<<32)|0x34", integer(0x1200000034)},
        formula_case{"top_bit_mask_64", "(0xFFFFFFFF&0x80000000)>>31", integer(1)},
        formula_case{"complement_of_all_ones_32", "~0xFFFFFFFF", integer(0), floating_rules},
        formula_case{"beyond_32_in_integer_formulas", "3000000000>>1", integer(1500000000)},
        formula_case{"hex_whole_in_integer_formulas", "0x100000000|0", integer(0x100000000)},
        formula_case{"plain_all_ones_64", "0xFFFFFFFF", integer(0xFFFFFFFF)},
        formula_case{"complement_64", "~0xFFFFFFFF", integer(-4294967296)}),
    [](const auto& param_info) { return param_info.param.name; });

// Function names are recognised together with their argument count, so SIN(1,2) is as unknown as
// Sin(0). All-lower-case works for sin but not for round. ROUND takes halves away from zero and
// rounds its digit count too: ROUND(1.2345,1.6) uses 2 digits and gives 1.23. Negative digits work
// left of the point: 1250 / 100 = 12.5 becomes 13, hence 1300. SGN and NEG keep the kind of their
// argument, whereas ABS and TRUNC give a double even for an integer. SGN(-0.0) keeps the sign of
// zero.
INSTANTIATE_TEST_SUITE_P(
    functions, formula_table,
    ::testing::Values(
        formula_case{"abs_gives_double", "ABS(-3)", floating(3.0)},
        formula_case{"sign_of_integer", "SGN(-5)", integer(-1)},
        formula_case{"sign_of_zero_integer", "SGN(0)", integer(0)},
        formula_case{"sign_keeps_negative_zero", "SGN(-0.0)", floating(-0.0)},
        formula_case{"sign_of_nan", "SGN(SQRT(-1))", floating(1.0)},
        formula_case{"sign_of_negative_double", "SGN(-0.5)", floating(-1.0)},
        formula_case{"neg_keeps_type", "NEG(2)", integer(-2)},
        formula_case{"trunc_gives_double", "TRUNC(-2.7)", floating(-2.0)},
        formula_case{"trunc_of_large_integer", "TRUNC(9223372036854775807)", floating(9223372036854775807.0)},
        formula_case{"sqrt_of_negative", "SQRT(-1)", not_a_number()},
        formula_case{"log_of_zero", "LN(0)", floating(-infinity)},
        formula_case{"decimal_log", "LG(1000)", floating(3.0)},
        formula_case{"exp_of_zero", "EXP(0)", floating(1.0)},
        formula_case{"floor_and_ceil", "FLOOR(-1.5)+CEIL(1.2)", floating(0.0)},
        formula_case{"asin_outside_domain", "ASIN(2)", not_a_number()},
        formula_case{"trigonometry", "COS(0)+SIN(0)+TAN(0)+ATAN(0)+ACOS(1)", floating(1.0)},
        formula_case{"lower_case_name", "sin(0)", floating(0.0)},
        formula_case{"blank_before_parenthesis", "SIN (0)", floating(0.0)},
        formula_case{"round_half_up", "ROUND(2.5,0)", floating(3.0)},
        formula_case{"round_half_away_from_zero", "ROUND(-2.5,0)", floating(-3.0)},
        formula_case{"round_negative_toward_zero", "ROUND(-2.3,0)", floating(-2.0)},
        formula_case{"round_to_hundredths", "ROUND(1.2345,2)", floating(1.23)},
        formula_case{"round_to_hundreds", "ROUND(1250,-2)", floating(1300.0)},
        formula_case{"round_digits_rounded", "ROUND(1.2345,1.6)", floating(1.23)},
        formula_case{"round_one_argument", "ROUND(2.5)", floating(3.0)},
        formula_case{"round_one_argument_negative", "ROUND(-2.5)", floating(-3.0)},
        formula_case{"round_one_argument_of_integer", "ROUND(7)", floating(7.0)},
        formula_case{"round_one_argument_lower_case_unknown", "round(2.5)",
                     refused("Failed to map a function identifier to a actual function.")},
        formula_case{"round_three_arguments", "ROUND(1,2,3)",
                     refused("Failed to map a function identifier to a actual function.")},
        formula_case{"round_lower_case_unknown", "round(1,2)",
                     refused("Failed to map a function identifier to a actual function.")},
        formula_case{"mixed_case_unknown", "Sin(0)",
                     refused("Failed to map a function identifier to a actual function.")},
        formula_case{"wrong_argument_count", "SIN(1,2)",
                     refused("Failed to map a function identifier to a actual function.")}),
    [](const auto& param_info) { return param_info.param.name; });

// Literals have two limits. From 2^63 up to 2^64 - 1 they saturate at the largest signed value;
// 2^64 no longer forms a token and is refused. The built-in PI and E win over constants of the
// same name, but "pi" is an ordinary name and gives the table's 3. "1.5.2" ends after 1.5 and the
// rest is ignored. Twice+Twice copies the expression in twice: 10 + 10 = 20.
INSTANTIATE_TEST_SUITE_P(
    literals_and_names, formula_table,
    ::testing::Values(
        formula_case{"hex_literal", "0x10", integer(16)},
        formula_case{"exponent_literal", "1e3", floating(1000.0)},
        formula_case{"largest_decimal_saturates", "18446744073709551615", integer(i64_max)},
        formula_case{"decimal_beyond_64_bits", "18446744073709551616", refused("Invalid token found.")},
        formula_case{"second_dot_ends_literal", "1.5.2", floating(1.5)},
        formula_case{"dotted_names", "SEL.Entry.Mono8+X.Max", integer(117)},
        formula_case{"variable", "Five", integer(5)},
        formula_case{"expression_copied_in", "Twice+Twice", integer(20)},
        formula_case{"pi_is_built_in", "PI", floating(std::numbers::pi)},
        formula_case{"e_is_built_in", "E", floating(std::numbers::e)},
        formula_case{"lower_case_pi_is_a_name", "pi", integer(3)},
        formula_case{"unknown_name", "Nope+1", refused("Failed to map a variable name to a identifier_id")}),
    [](const auto& param_info) { return param_info.param.name; });

// What follows a complete formula is ignored if it forms a valid token, so "1 2" is 1, but an
// invalid token there still refuses the whole text. Empty or blank text compiles and fails only
// when evaluated. The nesting limit covers parentheses, prefix operators, selections and function
// calls alike, so that the parser cannot exhaust the stack; 100 levels must still pass. The last
// row is flat but long: 10001 operands and 10000 additions make 20001 tokens, beyond the limit on
// program size.
INSTANTIATE_TEST_SUITE_P(
    malformed, formula_table,
    ::testing::Values(
        formula_case{"unclosed_parenthesis", "(1+2", refused("Failed to find a ')'.")},
        formula_case{"unclosed_argument_list", "SIN(1", refused("Failed to find closing ')' or ','")},
        formula_case{"argument_then_garbage", "SIN(1 2)", refused("Failed to find closing ')' or ','")},
        formula_case{"selection_without_colon", "1?2", refused("expected colon for tri-nary operator.")},
        formula_case{"lone_minus", "-", refused("Failed to find token after unary operator.")},
        formula_case{"operator_at_start", "*1", refused("Failed to find terminal symbol for factor.")},
        formula_case{"invalid_at_start", "$", refused("Invalid token found.")},
        formula_case{"invalid_after_operand", "1$", refused("Invalid token found.")},
        formula_case{"invalid_after_operator", "1+$", refused("Invalid token found.")},
        formula_case{"digit_led_garbage", "0xg", refused("Invalid token found.")},
        formula_case{"trailing_operand_ignored", "1 2", integer(1)},
        formula_case{"trailing_parenthesis_ignored", "1)", integer(1)},
        formula_case{"empty_text", "", fails(GenICam::errors::not_implemented)},
        formula_case{"blank_text", " \t ", fails(GenICam::errors::not_implemented)},
        formula_case{"deep_but_allowed", repeated("(", 100) + "7" + repeated(")", 100), integer(7)},
        formula_case{"too_deeply_parenthesised", repeated("(", 5000) + "1" + repeated(")", 5000),
                     refused("Formula nests too deeply.")},
        formula_case{"too_many_prefix_operators", repeated("-", 100000) + "1", refused("Formula nests too deeply.")},
        formula_case{"too_deep_selection_chain", repeated("0?0:", 5000) + "1", refused("Formula nests too deeply.")},
        formula_case{"too_deep_function_nesting", repeated("ABS(", 5000) + "1" + repeated(")", 5000),
                     refused("Formula nests too deeply.")},
        formula_case{"program_too_long", "1" + repeated("+1", 10000), refused("Failed to add token to output.")}),
    [](const auto& param_info) { return param_info.param.name; });

// Covers operations for which C++ has no defined integer result; they have to return an error
// instead of being carried out. Min64/-1 would be 2^63, one past the range, yet Min64%-1 has the
// exact answer 0 and succeeds. 1%0.4 fails because the divisor rounds to 0. Integer powers do not
// wrap as products do, so 2**63 is an error. The last rows show that both operands of && and ||
// and both branches of a selection are evaluated: 0&&Unbound fails although 0 already decides the
// result.
INSTANTIATE_TEST_SUITE_P(
    no_defined_result, formula_table,
    ::testing::Values(
        formula_case{"dangling_binary_operator", "1+", refused("Failed to find terminal symbol for factor.")},
        formula_case{"dangling_operator_before_blanks", "Five * ", refused("Failed to find terminal symbol for factor.")},
        formula_case{"dangling_comparison", "1<", refused("Failed to find terminal symbol for factor.")},
        formula_case{"dangling_colon", "1?2:", refused("Failed to find terminal symbol for factor.")},
        formula_case{"integer_division_by_zero", "1/0", fails(GenICam::errors::formula_error)},
        formula_case{"integer_remainder_by_zero", "1%0", fails(GenICam::errors::formula_error)},
        formula_case{"remainder_by_rounded_zero", "1%0.4", fails(GenICam::errors::formula_error)},
        formula_case{"minimum_divided_by_minus_one", "Min64/-1", fails(GenICam::errors::formula_error)},
        formula_case{"minimum_remainder_minus_one_is_zero", "Min64%-1", integer(0)},
        formula_case{"nan_to_integer_in_bitwise", "SQRT(-1)&1", fails(GenICam::errors::formula_error)},
        formula_case{"huge_double_in_remainder", "1e300%2", fails(GenICam::errors::formula_error)},
        formula_case{"two_pow_63_in_remainder", "9223372036854775808.0%2", fails(GenICam::errors::formula_error)},
        formula_case{"huge_double_complemented", "~1e19", fails(GenICam::errors::formula_error)},
        formula_case{"nan_shift_count", "1<<SQRT(-1)", fails(GenICam::errors::formula_error)},
        formula_case{"infinite_shifted", "1/0.0>>1", fails(GenICam::errors::formula_error)},
        formula_case{"nan_round_digits", "ROUND(1,SQRT(-1))", fails(GenICam::errors::formula_error)},
        formula_case{"huge_trunc", "TRUNC(1e19)", fails(GenICam::errors::formula_error)},
        formula_case{"integer_power_beyond_range", "2**63", fails(GenICam::errors::formula_error)},
        formula_case{"integer_power_infinite", "0**-1", fails(GenICam::errors::formula_error)},
        formula_case{"no_short_circuit_and", "0&&Unbound", fails(GenICam::errors::port_not_bound)},
        formula_case{"no_short_circuit_or", "1||Unbound", fails(GenICam::errors::port_not_bound)},
        formula_case{"both_branches_evaluated", "1?1:Unbound", fails(GenICam::errors::port_not_bound)}),
    [](const auto& param_info) { return param_info.param.name; });

// A name that cannot be resolved logs two lines: first the name itself, then the compiler's
// summary with the status message and the last token. This is why the table test looks at the last
// log line.
TEST(formula_compiler, unknown_name_is_logged_by_name)
{
    g_log.clear();
    GenICam::impl::set_log_handler(&capture_log, 2);
    // The lookup answers with a default result, whose found is false, for whatever name it is
    // asked.
    const auto program = math_parser::compile_formula("1 + Gain.Raw * 2", [](std::string_view) {
        return math_parser::variable_lookup_result{};
    });
    // Done before the assertions, because a failing ASSERT leaves the function at once and would
    // otherwise keep capture_log installed.
    GenICam::impl::set_log_handler(nullptr, 2);
    ASSERT_FALSE(program.has_value());
    ASSERT_EQ(g_log.size(), 2u);
    EXPECT_EQ(g_log[0], "Failed to map variable 'Gain.Raw' to either a constant or a pValue.");
    EXPECT_EQ(g_log[1], "km_parse_tree failed with result=Failed to map a variable name to a identifier_id. "
                        "Last token view: 'Gain.Raw'.");
}

// Shows that a program stores the variable's id and not its value: the same program gives (3 + 1)
// * 4 = 16 and, after the variable changes, (-1 + 1) * 4 = 0.
TEST(formula_compiler, compile_once_evaluate_with_changing_variables)
{
    std::int64_t register_value = 3;
    const auto program = math_parser::compile_formula("(Reg + 1) * 4", [](std::string_view name) {
        math_parser::variable_lookup_result result;
        // The id below is set for other names too, but it counts only when found is true.
        result.found = name == "Reg";
        result.variable_id = 512;
        return result;
    });
    ASSERT_TRUE(program.has_value());
    // Captures register_value by reference, so the assignment between the two evaluations is seen
    // by the second one.
    const math_parser::variable_reader reader = [&](std::uint64_t id) -> GenICam::expected<tValue> {
        EXPECT_EQ(id, 512u);
        return tValue::from_integer(register_value);
    };
    EXPECT_EQ(math_parser::evaluate_formula(*program, reader), tValue::from_integer(16));
    register_value = -1;
    EXPECT_EQ(math_parser::evaluate_formula(*program, reader), tValue::from_integer(0));
}

TEST(formula_compiler, expression_chain_that_doubles_is_refused_at_the_bound)
{
    // E1 = E0+E0, E2 = E1+E1, ...: each use copies the expression in, so the
    // program doubles per level; compilation must stop at the bound.
    std::vector<math_parser::compiled_formula_data> levels;
    // "Prev" always means the last level stored. The pointer is good only until the next
    // push_back, which may move the vector's elements; that is enough, since compilation copies
    // the tokens in and keeps no reference to them.
    const auto lookup = [&](std::string_view name) {
        math_parser::variable_lookup_result result;
        if (name == "Prev" && !levels.empty()) {
            result.found = true;
            result.expression_program = &levels.back();
        }
        return result;
    };
    GenICam::impl::set_log_handler(&capture_log, 2);
    auto first = math_parser::compile_formula("1", lookup);
    ASSERT_TRUE(first.has_value());
    levels.push_back(std::move(*first));
    // 0 means not refused yet; level 0 is compiled before the loop and cannot be confused with it.
    std::size_t refused_at = 0;
    // The upper limit ends the loop even if no level is refused, in which case refused_at stays 0
    // and the check after the loop fails.
    for (std::size_t level = 1; level < 40 && refused_at == 0; ++level) {
        auto next = math_parser::compile_formula("Prev+Prev", lookup);
        if (!next) {
            EXPECT_EQ(next.error(), GenICam::make_error_code(GenICam::errors::formula_error));
            refused_at = level;
        } else {
            // A program that is accepted has to respect the bound itself, including the tokens
            // copied in from the level before.
            EXPECT_LE(next->size(), math_parser::token_state_container::max_tokens);
            levels.push_back(std::move(*next));
        }
    }
    // Put back before the final checks, as this test has no fixture to do it.
    GenICam::impl::set_log_handler(nullptr, 2);
    // Level n holds 2^(n+1) - 1 tokens: 16383 at level 13 fits, level 14 does not.
    EXPECT_EQ(refused_at, 14u);
    // levels.back() is now level 13, the last one accepted. The program consists of constants and
    // additions, so the empty reader is not called.
    const auto value = math_parser::evaluate_formula(levels.back(), {});
    // Each level doubles the value of the one before, starting from 1, so level 13 gives 2^13 =
    // 8192.
    EXPECT_EQ(value, tValue::from_integer(std::int64_t{1} << 13));
}

// Builds programs by hand with too few operands for their operator: an addition with none and with
// one, a selection with one and with two of its three, and a negation with none. The evaluator
// must check the stack depth before it takes operands.
TEST(formula_evaluator, malformed_programs_fail_instead_of_reading_outside_the_stack)
{
    const math_parser::output_token one = math_parser::output_token::constant(tValue::from_integer(1));
    // Looks up the operator's function by its token, as a constant pointer is not used for it
    // here; negate below is passed directly.
    const math_parser::output_token add = math_parser::output_token::function(math_parser::find_binary_operator(
        math_parser::token_id::plus));
    const std::vector<std::vector<math_parser::output_token>> programs = {
        {add},
        {one, add},
        {one, math_parser::output_token::selection()},
        {one, one, math_parser::output_token::selection()},
        {math_parser::output_token::function(&math_parser::negate)},
    };
    for (const auto& tokens : programs) {
        const math_parser::compiled_formula_data program(tokens);
        // No program contains a variable token, so an empty reader is enough.
        EXPECT_EQ(math_parser::evaluate_formula(program, {}).error(),
                  GenICam::make_error_code(GenICam::errors::formula_error));
    }
}

// Text of an element and the number it should give; an empty optional means that the text is not
// accepted as a number.
struct value_text_case {
    const char* name;
    std::string_view text;
    std::optional<tValue> expected;
};

class element_value_text : public ::testing::TestWithParam<value_text_case> {};

// Tests parse_value, which reads plain element text without the formula compiler, so its rules for
// signs, blanks and ranges are checked separately.
TEST_P(element_value_text, parse_value)
{
    EXPECT_EQ(math_parser::parse_value(GetParam().text), GetParam().expected);
}

// Blanks and signs are accepted in front of integers, even as "- 5" or "--5", but a fraction may
// have only a minus directly before it: "-2.5" is a number, " 2.5" and "+2.5" are not. Integers
// past the signed range saturate at the nearer end, so -9223372036854775809 becomes the minimum,
// while values that need more than 64 bits give no number at all. Text after the number is
// ignored: "12abc" is 12.
INSTANTIATE_TEST_SUITE_P(
    table, element_value_text,
    ::testing::Values(
        value_text_case{"negative_after_blanks", "  -5", tValue::from_integer(-5)},
        value_text_case{"minus_blank_digit", "- 5", tValue::from_integer(-5)},
        value_text_case{"double_minus_cancels", "--5", tValue::from_integer(5)},
        value_text_case{"hex", "0x1F", tValue::from_integer(31)},
        value_text_case{"hex_all_ones_saturates", "0xFFFFFFFFFFFFFFFF", tValue::from_integer(i64_max)},
        value_text_case{"hex_beyond_64_bits", "0x1FFFFFFFFFFFFFFFF", std::nullopt},
        value_text_case{"fraction", "2.5", tValue::from_double(2.5)},
        value_text_case{"negative_fraction", "-2.5", tValue::from_double(-2.5)},
        value_text_case{"exponent", "1e3", tValue::from_double(1000.0)},
        value_text_case{"fraction_after_blank_is_no_number", " 2.5", std::nullopt},
        value_text_case{"fraction_after_plus_is_no_number", "+2.5", std::nullopt},
        value_text_case{"two_pow_63_saturates", "9223372036854775808", tValue::from_integer(i64_max)},
        value_text_case{"below_minimum_saturates", "-9223372036854775809", tValue::from_integer(i64_min)},
        value_text_case{"minimum", "-9223372036854775808", tValue::from_integer(i64_min)},
        value_text_case{"beyond_64_bits", "18446744073709551616", std::nullopt},
        value_text_case{"trailing_text_ignored", "12abc", tValue::from_integer(12)},
        value_text_case{"letters", "abc", std::nullopt},
        value_text_case{"sign_only", "-", std::nullopt},
        value_text_case{"empty", "", std::nullopt}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A memory resource that counts what is still taken from it.
class counting_resource final : public std::pmr::memory_resource {
public:
    // Counts blocks currently held, not allocations made: a block taken and given back in between
    // leaves no trace here.
    std::size_t blocks = 0;
    std::size_t bytes = 0;

private:
    // The memory itself comes from the global new and delete resource; this class only does the
    // counting around it.
    void* do_allocate(std::size_t size, std::size_t alignment) override
    {
        ++blocks;
        bytes += size;
        return std::pmr::new_delete_resource()->allocate(size, alignment);
    }
    // The size must equal the one given at allocation, as memory resources require; otherwise
    // bytes would not return to 0.
    void do_deallocate(void* memory, std::size_t size, std::size_t alignment) override
    {
        --blocks;
        bytes -= size;
        std::pmr::new_delete_resource()->deallocate(memory, size, alignment);
    }
    // Two counters are never interchangeable: a block taken from one and returned to the other
    // would make both counts wrong.
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
};

// A long program lives in the resource it was compiled for, follows its
// object through moves, and goes back to it exactly once; a short one takes
// nothing from it.
TEST(compiled_program_memory, long_programs_take_one_block_of_the_given_resource)
{
    const formula_variables variables;
    // Declared outside the inner block, so it outlives the programs that hold its memory, and its
    // counts can be read after they are destroyed.
    counting_resource memory;
    {
        // Three tokens, two operands and the addition, fit into the program object itself.
        auto short_program = math_parser::compile_formula("Five+1", variables.lookup(),
                                                          math_parser::arithmetic_rules::integer, &memory);
        ASSERT_TRUE(short_program);
        EXPECT_EQ(memory.blocks, 0U);

        // Eleven operands and ten additions make 21 tokens, too many for the object's own storage.
        auto long_program = math_parser::compile_formula("1+2+3+4+5+6+7+8+9+10+Five", variables.lookup(),
                                                         math_parser::arithmetic_rules::integer, &memory);
        ASSERT_TRUE(long_program);
        EXPECT_EQ(memory.blocks, 1U);
        // The block is exactly as large as the tokens need, with no spare capacity.
        EXPECT_EQ(memory.bytes, long_program->size() * sizeof(math_parser::output_token));

        // Moves the program out of the expected, which itself still holds a value; that is why
        // long_program can be asked for empty() afterwards.
        math_parser::compiled_formula_data moved(std::move(*long_program));
        EXPECT_TRUE(long_program->empty());
        *short_program = std::move(moved);
        // The assignment hands the block over: a copy would show up as a second block, because
        // moved is still alive here.
        EXPECT_EQ(memory.blocks, 1U);
        const auto value = math_parser::evaluate_formula(*short_program, variables.reader());
        ASSERT_TRUE(value);
        // 1 to 10 add up to 55, and Five makes it 60, so the tokens survived both moves.
        EXPECT_EQ(value->integer(), 60);
    }
    // All three programs are gone by now. A block given back twice would make the unsigned count
    // wrap round to a huge number, and a lost one would leave it at 1.
    EXPECT_EQ(memory.blocks, 0U);
    EXPECT_EQ(memory.bytes, 0U);
}

} // namespace

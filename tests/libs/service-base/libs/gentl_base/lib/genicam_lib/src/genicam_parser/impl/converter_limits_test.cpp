// Converter and IntConverter limits where FormulaFrom of the pValue's limit
// leaves the signed 64-bit range: the limit stays at the end of that range
// instead of wrapping, so a value whose conversion the pValue holds is never
// refused because of how the limit was computed; where nothing overflows the
// limits stay exact. And the bit operators of a Converter's formulas work on
// 32-bit words and refuse operands beyond them rather than use their low bits.
#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/ifloat.h"
#include "genicam_parser/iinteger.h"
#include "genicam_parser/iport.h"
#include "support/node_document.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

namespace {

using namespace GenICam;
using genicam_test::code;
using genicam_test::load_nodes;
using genicam_test::node;

constexpr std::int64_t range_bottom = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t range_top = std::numeric_limits<std::int64_t>::max();

/// The IntReg Raw (8 bytes at 0, signed) or an Integer Raw without limits,
/// and the IntConverter N over it.
std::string int_converter(bool over_register, std::string_view to, std::string_view from, std::string_view slope)
{
    const std::string raw =
        over_register ? R"(<IntReg Name="Raw"><Address>0</Address><Length>8</Length><AccessMode>RW</AccessMode>
                            <pPort>Device</pPort><Sign>Signed</Sign></IntReg>)"
                      : R"(<Integer Name="Raw"><Value>0</Value></Integer>)";
    return raw + fmt::format(R"(<IntConverter Name="N"><pValue>Raw</pValue><FormulaTo>{}</FormulaTo>
                                <FormulaFrom>{}</FormulaFrom>{}</IntConverter>)",
                             to, from, slope.empty() ? "" : fmt::format("<Slope>{}</Slope>", slope));
}

struct limit_case {
    const char* name;
    std::string nodes;
    std::int64_t min;
    std::int64_t max;
    std::int64_t written;
    /// The pValue after the write; none when the write is refused.
    std::optional<std::int64_t> raw;
};

class int_converter_limits : public ::testing::TestWithParam<limit_case> {};

TEST_P(int_converter_limits, never_turn_over)
{
    const auto& row = GetParam();
    auto document = load_nodes(row.nodes);
    std::array<std::byte, 8> memory{};
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(std::span(memory), 0));
    auto& converter = node<IInteger>(*document, "N");
    EXPECT_EQ(converter.get_min(0), row.min);
    EXPECT_EQ(converter.get_max(0), row.max);
    const std::error_code answer = converter.set_val(row.written, 0);
    const auto raw = node<IInteger>(*document, "Raw").get_val(0);
    if (row.raw) {
        EXPECT_FALSE(answer) << answer.message();
        EXPECT_EQ(raw, *row.raw);
        EXPECT_EQ(converter.get_val(0), row.written);
    } else {
        EXPECT_EQ(answer, code(errors::out_of_range));
        EXPECT_EQ(raw, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    saturated, int_converter_limits,
    ::testing::Values(
        // INT64_MIN * 8 wrapped to 0 and INT64_MAX * 8 to -8: Max below Min.
        limit_case{"times_eight_over_signed_register", int_converter(true, "TO / 8", "FROM * 8", "Increasing"),
                   range_bottom, range_top, 8000, 1000},
        limit_case{"times_eight_without_slope", int_converter(true, "TO / 8", "FROM * 8", ""), range_bottom, range_top,
                   8000, 1000},
        limit_case{"times_minus_eight_without_slope", int_converter(true, "TO / -8", "FROM * -8", ""), range_bottom,
                   range_top, -8000, 1000},
        limit_case{"times_minus_eight_decreasing", int_converter(true, "TO / -8", "FROM * -8", "Decreasing"),
                   range_bottom, range_top, 8000, -1000},
        // INT64_MAX + 1 wrapped to INT64_MIN.
        limit_case{"plus_one_increasing", int_converter(true, "TO - 1", "FROM + 1", "Increasing"), range_bottom + 1,
                   range_top, 11, 10},
        limit_case{"minus_one_increasing", int_converter(true, "TO + 1", "FROM - 1", "Increasing"), range_bottom,
                   range_top - 1, -11, -10},
        limit_case{"negated_without_slope", int_converter(true, "-TO", "-FROM", ""), -range_top, range_top, 5, -5},
        limit_case{"power_beyond_the_range", int_converter(true, "TO", "FROM ** 3", "Increasing"), range_bottom,
                   range_top, 1, 1},
        // An Integer without limits spans the whole signed range.
        limit_case{"times_thousand_over_unlimited_integer", int_converter(false, "TO / 1000", "FROM * 1000", ""),
                   range_bottom, range_top, 5000, 5},
        limit_case{"double_factor_over_unlimited_integer", int_converter(false, "TO / 2.5", "FROM * 2.5", ""),
                   range_bottom, range_top, 5000, 2000}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// Without an overflow the limits are FormulaFrom of the pValue's, exactly.
INSTANTIATE_TEST_SUITE_P(
    exact, int_converter_limits,
    ::testing::Values(
        limit_case{"times_eight_over_a_byte",
                   R"(<IntReg Name="Raw"><Address>0</Address><Length>1</Length><AccessMode>RW</AccessMode>
                      <pPort>Device</pPort><Sign>Unsigned</Sign></IntReg>
                      <IntConverter Name="N"><pValue>Raw</pValue><FormulaTo>TO / 8</FormulaTo>
                      <FormulaFrom>FROM * 8</FormulaFrom><Slope>Increasing</Slope></IntConverter>)",
                   0, 2040, 2048, std::nullopt},
        limit_case{"plus_one_over_a_limited_integer",
                   R"(<Integer Name="Raw"><Value>0</Value><Min>-10</Min><Max>10</Max></Integer>
                      <IntConverter Name="N"><pValue>Raw</pValue><FormulaTo>TO - 1</FormulaTo>
                      <FormulaFrom>FROM + 1</FormulaFrom></IntConverter>)",
                   -9, 11, 12, std::nullopt}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(converter_limits, of_doubles_do_not_overflow)
{
    auto document = load_nodes(int_converter(true, "TO", "FROM", "") +
                               R"(<Converter Name="F"><pValue>Raw</pValue><FormulaTo>TO / 8</FormulaTo>
                                  <FormulaFrom>FROM * 8</FormulaFrom><Slope>Increasing</Slope></Converter>)");
    std::array<std::byte, 8> memory{};
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(std::span(memory), 0));
    auto& converter = node<IFloat>(*document, "F");
    EXPECT_EQ(converter.get_max(0), 8.0 * 9223372036854775807.0);
    ASSERT_FALSE(converter.set_val(8000.0, 0));
    EXPECT_EQ(node<IInteger>(*document, "Raw").get_val(0), 1000);
}

// A Converter's formulas follow the floating-point rules, where bit operators
// take 32-bit words: a "0x" mask is its low 32 bits (0x80000000 the top bit,
// 0x1FFFFFFFF all ones); a result with the top bit set is the negative 32-bit
// value, which an unsigned register refuses rather than hold other bits; a
// register value past the signed 32-bit range is no operand, so it reads as
// an error and gives no limit.
TEST(converter_limits, bit_operators_work_on_32_bit_words)
{
    auto document = load_nodes(R"(<IntReg Name="Raw"><Address>0</Address><Length>4</Length>
        <AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Cachable>NoCache</Cachable></IntReg>
        <Converter Name="High"><pValue>Raw</pValue><FormulaTo>TO | 0x80000000</FormulaTo>
          <FormulaFrom>FROM &amp; 0x7FFFFFFF</FormulaFrom></Converter>
        <Converter Name="Low"><pValue>Raw</pValue><FormulaTo>TO | 0x40000000</FormulaTo>
          <FormulaFrom>FROM &amp; 0x3FFFFFFF</FormulaFrom></Converter>
        <Converter Name="Wide"><pValue>Raw</pValue><FormulaTo>TO | 0x100000000</FormulaTo>
          <FormulaFrom>FROM &amp; 0x1FFFFFFFF</FormulaFrom></Converter>)");
    std::array<std::byte, 8> memory{};
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(std::span(memory), 0));
    const auto error_of = [](const auto& result) { return result ? std::error_code() : result.error(); };
    auto& high = node<IFloat>(*document, "High");
    auto& wide = node<IFloat>(*document, "Wide");
    // The register's top, 0xFFFFFFFF, is past the signed range: no limit.
    EXPECT_EQ(error_of(high.get_max(0)), code(errors::formula_error));
    EXPECT_EQ(error_of(wide.get_max(0)), code(errors::formula_error));
    EXPECT_TRUE(high.set_val(1.0, 0)) << "-2147483647 has no place in an unsigned register";
    EXPECT_EQ(node<IInteger>(*document, "Raw").get_val(0), 0);
    ASSERT_FALSE(node<IFloat>(*document, "Low").set_val(1.0, 0));
    EXPECT_EQ(node<IInteger>(*document, "Raw").get_val(0), 0x40000001);
    EXPECT_EQ(high.get_val(0), 0x40000001);
    EXPECT_EQ(wide.get_val(0), 0x40000001);
    std::uint32_t top_bit_set = 0x80000001;
    std::memcpy(memory.data(), &top_bit_set, sizeof top_bit_set);
    EXPECT_EQ(error_of(high.get_val(0)), code(errors::formula_error));
    EXPECT_EQ(error_of(wide.get_val(0)), code(errors::formula_error));
}

} // namespace

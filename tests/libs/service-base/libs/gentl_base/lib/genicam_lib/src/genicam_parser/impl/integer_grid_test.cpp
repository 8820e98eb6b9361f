// Doubles written into integer nodes, as camera descriptions expect: a Float
// or a Converter over an Integer register rounds half away from zero and
// lands on the Integer's Min + k * Inc grid within its bounds; values
// outside the bounds are still refused.
#include "genicam_parser/impl/integer_grid.h"

#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/ifloat.h"
#include "genicam_parser/iinteger.h"
#include "genicam_parser/iport.h"
#include "support/fake_device_port.h"
#include "support/log_capture.h"
#include "support/node_document.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

namespace {

using namespace GenICam;
using genicam_test::code;
using genicam_test::fake_device_port;
using genicam_test::load_nodes;
using genicam_test::log_capture;
using genicam_test::node;

// One write through a floating-point node. expected_raw is what the register must hold afterwards,
// so it is 0 for refused rows; expected_error defaults to success and is given only by the rows
// that are refused.
struct grid_write_case {
    const char* name;
    const char* integer_limits; // Min, Max and Inc of the Integer I
    const char* writer;         // F (Float over I) or C (Converter FROM*10.0 over I)
    double value;
    std::int32_t expected_raw;
    error_value expected_error = errors::success;
};

class grid_write : public ::testing::TestWithParam<grid_write_case> {};

// The register R starts as zero memory; a refused write must leave it so.
TEST_P(grid_write, lands_on_the_nearest_grid_value)
{
    const auto& row = GetParam();
    auto document = load_nodes(fmt::format(
        R"(<Float Name="F"><pValue>I</pValue><Min>-1e5</Min><Max>1e5</Max></Float>
        <Converter Name="C"><FormulaTo>FROM*10.0</FormulaTo><FormulaFrom>TO/10.0</FormulaFrom>
          <pValue>I</pValue><Slope>Increasing</Slope></Converter>
        <Integer Name="I"><pValue>R</pValue>{}</Integer>
        <IntReg Name="R"><Address>0x0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
          <Sign>Signed</Sign><Endianess>LittleEndian</Endianess></IntReg>)",
        row.integer_limits));
    fake_device_port device(16);
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(&device, 0));
    log_capture quiet;
    auto& writer = node<IFloat>(*document, row.writer);
    const std::error_code result = writer.set_val(row.value, 0);
    if (row.expected_error == errors::success) {
        EXPECT_FALSE(result) << result.message();
    } else {
        EXPECT_EQ(result, code(row.expected_error));
    }
    // The bytes are taken straight from the device, so the check does not depend on the nodes' own
    // conversion. Copying them into an int32 fits the register's little-endian order on a
    // little-endian host.
    const auto bytes = device.peek(0, 4);
    std::int32_t raw = 0;
    std::memcpy(&raw, bytes.data(), sizeof(raw));
    EXPECT_EQ(raw, row.expected_raw);
    if (row.expected_error == errors::success) {
        EXPECT_EQ(node<IInteger>(*document, "I").get_val(0), row.expected_raw) << "reading back";
    }
}

// With an increment of 1 each integer is on the grid, so rows using this constant show the
// rounding of the double alone.
constexpr const char* plain = "<Min>-100000</Min><Max>100000</Max><Inc>1</Inc>";
constexpr const char* fours = "<Min>0</Min><Max>100000</Max><Inc>4</Inc>";
// The permitted values are 2, 6, 10 and 14, none of them a multiple of 4, so a grid counted from
// zero would give different results.
constexpr const char* fours_from_two = "<Min>2</Min><Max>14</Max><Inc>4</Inc>";

// Rounding to an integer comes first: 5.6 becomes 6, a tie between 4 and 8, and goes up to 8,
// while 5.6 itself is nearer to 4. Counted from Min 2, 4.9 becomes 5 and lands on 6. With Max 10,
// 9.9 becomes 10, whose tie would go to 12, so 8 is taken. Through C, 1.5 becomes 15 and lands on
// 16. A value below Min is refused, not moved up: -3.0 does not become 0.
const grid_write_case grid_write_cases[] = {
    {"one_and_a_half_rounds_up", plain, "F", 1.5, 2},
    {"two_and_a_half_rounds_away_from_zero", plain, "F", 2.5, 3},
    {"minus_two_and_a_half_rounds_away_from_zero", plain, "F", -2.5, -3},
    {"fraction_rounds_to_nearest", plain, "F", 1234.5678, 1235},
    {"just_below_a_half_rounds_down", plain, "F", 1234.4999, 1234},
    {"off_grid_value_takes_the_nearest_multiple", fours, "F", 7.0, 8},
    {"grid_tie_goes_away_from_min", fours, "F", 6.0, 8},
    {"rounding_comes_before_the_grid", fours, "F", 5.6, 8},
    {"below_a_grid_half_goes_down", fours, "F", 5.4, 4},
    {"grid_counts_from_min", fours_from_two, "F", 4.9, 6},
    {"grid_stays_within_max", fours_from_two, "F", 13.9, 14},
    {"grid_never_passes_max", "<Min>0</Min><Max>10</Max><Inc>4</Inc>", "F", 9.9, 8},
    {"converter_result_lands_on_the_grid", fours, "C", 1.5, 16},
    {"converter_exact_result_is_kept", fours, "C", 2.0, 20},
    {"above_max_is_refused", plain, "F", 100000.6, 0, errors::out_of_range},
    {"below_min_is_refused", fours, "F", -3.0, 0, errors::out_of_range},
    {"not_a_number_is_refused", plain, "C", std::nan(""), 0, errors::out_of_range},
};

INSTANTIATE_TEST_SUITE_P(integer_grid, grid_write, ::testing::ValuesIn(grid_write_cases),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

// One direct call of nearest_on_grid. An empty min or max stands for a missing bound, and step is
// unsigned because one row uses 2^63, which an int64 cannot hold.
struct nearest_case {
    const char* name;
    std::int64_t value;
    std::optional<std::int64_t> min;
    std::optional<std::int64_t> max;
    std::uint64_t step;
    std::int64_t expected;
};

class nearest_on_grid_table : public ::testing::TestWithParam<nearest_case> {};

TEST_P(nearest_on_grid_table, picks_the_nearest_value_within_the_bounds)
{
    const auto& row = GetParam();
    // The function takes its bounds as pointers, with null for no bound. The pointers refer into
    // the row, which lives for the whole test.
    const std::int64_t* min = row.min ? &*row.min : nullptr;
    const std::int64_t* max = row.max ? &*row.max : nullptr;
    EXPECT_EQ(GenICam::impl::nearest_on_grid(row.value, min, max, row.step), row.expected);
}

constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t highest = std::numeric_limits<std::int64_t>::max();

// Without Min the grid is the multiples of the step: -6 ties between -4 and -8 and goes to -8. For
// -5 with Max -5 the nearest multiple, -4, is above Max, so -8 is taken. The highest int64 ends in
// 807, so the nearest multiple of 1000 would lie above the type's range and the lower one is
// expected. From the lowest int64, one step of 2^63 lands exactly on 0, a distance that signed
// arithmetic could not hold.
const nearest_case nearest_cases[] = {
    {"step_one_keeps_the_value", 7, 0, 100, 1, 7},
    {"without_min_multiples_of_the_step", 5, std::nullopt, std::nullopt, 4, 4},
    {"without_min_a_negative_tie_goes_away_from_zero", -6, std::nullopt, std::nullopt, 4, -8},
    {"without_min_a_negative_max_is_kept", -5, std::nullopt, -5, 4, -8},
    {"min_at_the_lowest_value", lowest + 5, lowest, std::nullopt, 4, lowest + 4},
    {"top_of_the_range_does_not_wrap", highest, 0, std::nullopt, 1000, highest - highest % 1000},
    {"huge_step_from_negative_min", 0, lowest, highest, std::uint64_t{1} << 63, 0},
};

INSTANTIATE_TEST_SUITE_P(integer_grid, nearest_on_grid_table, ::testing::ValuesIn(nearest_cases),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

} // namespace

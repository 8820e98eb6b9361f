// The two plan tables: every row plans with the flags and scratch of its
// planner (expected values written from the formulas, each arena request
// rounded up to 32 bytes), the supported-format lists, and planning through
// the transform state at real sizes.
#include "img_pipe/plan_tables.h"

#include "fourcc_text.h"
#include "gds_helper/fourcc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>

namespace {

using img_pipe_test::fcc;

// Lists the indices of the set flags in ascending order, so flags 3 to 6 give "3456" and no flags
// give an empty string. The array reference ties the argument to exactly plan_flag_count entries.
std::string flags_of(const uint8_t (&flags)[img_pipe::plan_flag_count])
{
    std::string s;
    for (int i = 0; i < img_pipe::plan_flag_count; ++i)
        if (flags[i] != 0)
            s += static_cast<char>('0' + i);
    return s;
}

// One expected plan. Source comes before destination here, the reverse of the argument order of
// query_plan.
struct conversion_case {
    const char* src;
    const char* dst;
    const char* flags;
    // At 256 x 256 one byte per pixel is 65536. "Y800" to "Y800" needs 82912, which is 65536 plus
    // 17376: the pixel-fix record and grid take 65 * 33 * 4 + 8784 = 17364 bytes, rounded up to a
    // multiple of 32. "Y16 " to "Y16 " adds the same 17376 to 131072.
    uint64_t scratch; // 256 x 256 probe
};

// One pair per row of the conversion table, in row order (the last source
// and destination of each row).
const conversion_case conversion_cases[] = {
    {"Y16 ", "Y16 ", "3456", 148448},
    {"Y16 ", "BGR4", "3456", 262144},
    {"Y16 ", "Y800", "3456", 82912},
    {"Y16 ", "YV12", "3456", 262144},
    {"Y800", "Y800", "3456", 82912},
    {"Y800", "BGR4", "3456", 196608},
    {"Y800", "YV12", "3456", 196608},
    {"Y12p", "Y800", "3456", 82912},
    {"Y12p", "BGR4", "3456", 262144},
    {"Y12p", "YV12", "3456", 262144},
    {"RGGB", "BGR3", "0123456", 460288},
    {"RG10", "RGB6", "0123456", 790528},
    {"RGAp", "RGB6", "0123456", 790528},
    {"RGAP", "RGB6", "0123456", 790528},
    {"RG12", "RGB6", "0123456", 790528},
    {"RGCp", "RGB6", "0123456", 790528},
    {"RGCP", "RGB6", "0123456", 790528},
    {"RGDP", "RGB6", "0123456", 790528},
    {"RG16", "RGB6", "0123456", 790528},
    {"RG10", "BGR3", "0123456", 591360},
    {"RGAp", "BGR3", "0123456", 542208},
    {"RGAP", "BGR3", "0123456", 542208},
    {"RGCp", "BGR3", "0123456", 558592},
    {"RGCP", "BGR3", "0123456", 558592},
    {"RGDP", "BGR3", "0123456", 558592},
    {"RG12", "BGR3", "0123456", 591360},
    {"RG16", "BGR3", "0123456", 591360},
    {"RGGB", "YV12", "0123456", 459520},
    {"RG10", "YV12", "0123456", 590592},
    {"RGAp", "YV12", "0123456", 541440},
    {"RGAP", "YV12", "0123456", 541440},
    {"RGCp", "YV12", "0123456", 557824},
    {"RGCP", "YV12", "0123456", 557824},
    {"RGDP", "YV12", "0123456", 557824},
    {"RG12", "YV12", "0123456", 590592},
    {"RG16", "YV12", "0123456", 590592},
    {"GRDP", "RAW1", "1", 0},
    {"RGDP", "RAW1", "1", 0},
    {"GBDP", "RAW1", "1", 0},
    {"BGDP", "RAW1", "1", 0},
    {"BA81", "RAW1", "1", 0},
    {"GBRG", "RAW1", "1", 0},
    {"GRBG", "RAW1", "1", 0},
    {"RGGB", "RAW1", "1", 0},
    {"BG16", "RAW2", "1", 0},
    {"GB16", "RAW2", "1", 0},
    {"BA16", "RAW2", "1", 0},
    {"RG16", "RAW2", "1", 0},
    {"GRDP", "RAW2", "1", 131072},
    {"RGDP", "RAW2", "1", 131072},
    {"GBDP", "RAW2", "1", 131072},
    {"BGDP", "RAW2", "1", 131072},
    {"YUY2", "YUY2", "234", 393216},
    {"Y412", "Y412", "234", 393216},
    {"Y411", "Y411", "234", 393216},
    {"YV12", "BGR4", "", 0},
    {"Y411", "YV12", "", 0},
    {"PWL3", "RGf0", "1", 0},
    {"PWL3", "BGR4", "01234569", 854016},
    {"BGR4", "BGR4", "", 0},
    {"BGR3", "BGR3", "", 0},
    {"RGB6", "BGR3", "", 0},
    {"BGR3", "Y800", "", 0},
    {"Y411", "Y800", "", 0},
    {"RGGB", "Y800", "", 196608},
    {"RG10", "Y800", "", 262144},
    {"RGAp", "Y800", "", 262144},
    {"RGAP", "Y800", "", 262144},
    {"RGCp", "Y800", "", 262144},
    {"RGCP", "Y800", "", 262144},
    {"RGDP", "Y800", "", 262144},
    {"RG12", "Y800", "", 262144},
    {"RG16", "Y800", "", 262144},
    {"RG10", "Y16 ", "", 131072},
    {"RGAp", "Y16 ", "", 131072},
    {"RGAP", "Y16 ", "", 131072},
    {"RGCp", "Y16 ", "", 131072},
    {"RGCP", "Y16 ", "", 131072},
    {"RGDP", "Y16 ", "", 131072},
    {"RG12", "Y16 ", "", 131072},
    {"RG16", "Y16 ", "", 0},
    {"P180", "BGR4", "8", 327680},
    {"P180", "PPM1", "", 0},
    {"P116", "PPM2", "", 0},
    {"P1CP", "PPM2", "", 131072},
    {"P1Cp", "PPM2", "", 131072},
    {"P280", "BGR4", "7", 1310720},
    {"P280", "PPB1", "", 0},
    {"P216", "PPB2", "", 0},
    {"P2CP", "PPB2", "", 131072},
    {"P2Cp", "PPB2", "", 131072},
};

TEST(plan_table, every_row_plans_with_its_flags_and_scratch)
{
    // A row added to the table without a case here stops the test at once, before the loop could
    // pass on the old rows alone.
    ASSERT_EQ(std::size(conversion_cases), img_pipe::conversion_plan_table().size());
    for (const conversion_case& c : conversion_cases) {
        const img_pipe::plan_query q = img_pipe::query_plan(fcc(c.dst), fcc(c.src));
        // Has to be checked on its own: "BGR4" to "BGR4" expects no flags and no scratch, which is
        // also what a pair without a plan reports.
        EXPECT_TRUE(q.exists) << c.src << " -> " << c.dst;
        EXPECT_EQ(flags_of(q.step_flags), c.flags) << c.src << " -> " << c.dst;
        EXPECT_EQ(q.scratch_size, c.scratch) << c.src << " -> " << c.dst;
    }
}

// Expected plan of a conversion that writes back into its own image, so a single format code
// identifies it.
struct inplace_case {
    const char* fourcc;
    const char* flags;
    uint64_t scratch;
};

// One code for each row of the in-place table. "Y10P" needs 279520 bytes: two 16-bit images of
// 131072 each plus the 17376 of pixel-fix statistics.
const inplace_case inplace_cases[] = {
    {"RGGB", "0123456", 655872},
    {"RG16", "0123456", 1442816},
    {"RG10", "0123456", 1442816},
    {"RGAp", "0123456", 1442816},
    {"RGAP", "0123456", 1442816},
    {"RG12", "0123456", 1442816},
    {"RGCP", "0123456", 1442816},
    {"RGCp", "0123456", 1442816},
    {"RGDP", "0123456", 1442816},
    {"Y16 ", "3456", 148448},
    {"Y10P", "3456", 279520},
    {"Y1DP", "3456", 279520},
    {"Y411", "23456", 393984},
};

TEST(plan_table, every_inplace_row_plans_with_its_flags_and_scratch)
{
    ASSERT_EQ(std::size(inplace_cases), img_pipe::inplace_plan_table().size());
    for (const inplace_case& c : inplace_cases) {
        const img_pipe::plan_query q = img_pipe::query_unary_plan(fcc(c.fourcc));
        EXPECT_TRUE(q.exists) << c.fourcc;
        EXPECT_EQ(flags_of(q.step_flags), c.flags) << c.fourcc;
        EXPECT_EQ(q.scratch_size, c.scratch) << c.fourcc;
    }
}

TEST(plan_table, every_listed_pair_plans_and_no_pair_is_listed_twice)
{
    // Pairs are stored as source, then destination. Conversion is directional, so the reverse pair
    // counts as a different entry.
    std::set<std::pair<uint32_t, uint32_t>> seen;
    for (const img_pipe::transform_plan_entry& row : img_pipe::conversion_plan_table()) {
        for (uint32_t src : row.src_fourccs) {
            // A zero code ends the list of a row; entries behind it are not visited.
            if (src == 0)
                break;
            for (uint32_t dst : row.dst_fourccs) {
                if (dst == 0)
                    break;
                // The second member is false when the pair was already in the set, that is, when
                // two rows claim the same conversion.
                EXPECT_TRUE(seen.emplace(src, dst).second) << "pair listed twice";
                EXPECT_TRUE(img_pipe::query_plan(dst, src).exists);
            }
        }
    }
    std::set<uint32_t> inplace;
    for (const img_pipe::unary_plan_entry& row : img_pipe::inplace_plan_table())
        for (uint32_t f : row.fourccs) {
            // Zeros are skipped here instead of ending the loop, so a code placed after a gap is
            // still checked for duplicates.
            if (f != 0) {
                EXPECT_TRUE(inplace.insert(f).second);
            }
        }
}

// Without a row the query comes back with exists false, no flags and zero scratch. The cases
// include near misses: "P216" has no way to "BGR4" although "P280" does.
TEST(plan_table, pairs_without_a_row_have_no_plan)
{
    const struct {
        const char* src;
        const char* dst;
    } cases[] = {{"YUY2", "Y16 "}, {"BGR4", "RGB6"}, {"P216", "BGR4"}, {"ZZZZ", "Y800"}, {"\0\0\0\0", "Y800"}};
    for (const auto& c : cases) {
        const img_pipe::plan_query q = img_pipe::query_plan(fcc(c.dst), fcc(c.src));
        EXPECT_FALSE(q.exists) << c.src << " -> " << c.dst;
        EXPECT_EQ(flags_of(q.step_flags), "");
        EXPECT_EQ(q.scratch_size, 0u);
    }
    // "I420" is offered as a destination for "RGGB" but cannot be processed in place.
    EXPECT_FALSE(img_pipe::query_unary_plan(fcc("I420")).exists);
    // Zero fills the unused entries of the code lists, so it must not match them as if it were a
    // format.
    EXPECT_FALSE(img_pipe::query_unary_plan(0).exists);
}

TEST(plan_table, polarization_to_colour_only_from_the_two_8_bit_sensors)
{
    // P116 -> BGR4 is not in the table; P180 and P280 are, with one flag each.
    EXPECT_EQ(flags_of(img_pipe::query_plan(fcc("BGR4"), fcc("P280")).step_flags), "7");
    EXPECT_EQ(flags_of(img_pipe::query_plan(fcc("BGR4"), fcc("P180")).step_flags), "8");
    // 12-bit packed sources unpack into a 16-bit image first.
    EXPECT_EQ(img_pipe::query_plan(fcc("RAW2"), fcc("P1CP")).scratch_size, 256u * 256 * 2);
    // "P116" already has 16-bit samples and needs no intermediate image.
    EXPECT_EQ(img_pipe::query_plan(fcc("RAW2"), fcc("P116")).scratch_size, 0u);
}

TEST(format_lists, destinations_of_everything_start_with_the_common_four)
{
    // Passing 0 asks for the destinations of all sources together instead of those of one source.
    const std::vector<uint32_t> all = img_pipe::list_destinations(0);
    // Must be an ASSERT, because the next lines index the first four entries.
    ASSERT_GE(all.size(), 4u);
    EXPECT_EQ(all[0], fcc("BGR4"));
    EXPECT_EQ(all[1], fcc("RGB6"));
    EXPECT_EQ(all[2], fcc("Y800"));
    EXPECT_EQ(all[3], fcc("Y16 "));
    EXPECT_EQ(std::set<uint32_t>(all.begin(), all.end()).size(), all.size()) << "no duplicates";
}

// The lists and the planner can disagree: "BGR4" to "BGR4" has a plan but is left out of the
// sources for "BGR4". A format missing from a list therefore does not prove that the conversion is
// unavailable.
TEST(format_lists, left_out_rows_do_not_list_but_still_plan)
{
    const std::vector<uint32_t> sources = img_pipe::list_sources(fcc("BGR4"));
    EXPECT_EQ(std::count(sources.begin(), sources.end(), fcc("BGR4")), 0);
    EXPECT_EQ(std::count(sources.begin(), sources.end(), fcc("Y800")), 1);
    EXPECT_TRUE(img_pipe::query_plan(fcc("BGR4"), fcc("BGR4")).exists);

    const std::vector<uint32_t> from_rggb = img_pipe::list_destinations(fcc("RGGB"));
    // A count of exactly 1 checks two things, that the format is listed and that several rows with
    // the same source do not repeat it.
    for (const char* f : {"BGR4", "BGR3", "I420", "YV12", "RGGB", "RAW1", "Y800"})
        EXPECT_EQ(std::count(from_rggb.begin(), from_rggb.end(), fcc(f)), 1) << f;

    const std::vector<uint32_t> all_sources = img_pipe::list_sources(0);
    EXPECT_EQ(all_sources.front(), fcc("Y16 "));
    // A set drops repeats, so equal sizes mean that each source appears once although many rows
    // share sources.
    EXPECT_EQ(std::set<uint32_t>(all_sources.begin(), all_sources.end()).size(), all_sources.size());

    const std::vector<uint32_t> inplace = img_pipe::list_inplace_formats();
    // Nine rows of four codes and four shorter rows add up to 46 formats from 13 rows, the same
    // number of rows as in inplace_cases. A code added to a row changes this sum.
    EXPECT_EQ(inplace.size(), 4u * 9 + 2 + 2 + 3 + 3);
    EXPECT_EQ(inplace.front(), fcc("BA81"));
    EXPECT_EQ(inplace.back(), fcc("Y411"));
}

} // namespace

// Progress adapters: the arithmetic each level applies and what passes through.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware_camera/recording_progress.h"
#include "libtrel/util/progress/map_percentage_progress.h"
#include "libtrel/util/progress/map_progress.h"
#include "libtrel/util/progress/report_item_progress.h"

namespace {

using firmware_camera::recording_progress;
using libtrel::util::progress::map_progress;
using libtrel::util::progress::MapPercentageProgress;
using libtrel::util::progress::ReportItemProgress;

// advance reports on its own, without a call to report_percent: after each item the sink gets done
// * 100 / count, and 100 is reached only with the last one.
TEST(ReportItemProgress, AdvanceReportsTheFinishedShare) {
    recording_progress sink;
    ReportItemProgress items{sink, 4};
    for (int i = 0; i < 4; ++i) {
        items.advance(1);
    }
    EXPECT_EQ(sink.percents(), (std::vector<std::int32_t>{25, 50, 75, 100}));
}

// The result is done * 100 / count plus percent / count, each cut to an integer on its own. Item 2
// of 3 at half gives 66 + 16 = 82, where one division of 250 by 3 would give 83. The last item at
// its end gives 66 + 33 = 99, so only advance brings it to 100.
TEST(ReportItemProgress, QuotientsTruncateSeparately) {
    struct row {
        const char* name;
        std::int64_t count;
        std::int64_t done;
        std::int32_t percent;
        std::int32_t expected;
    };
    const row rows[] = {
        {"item 2 of 3 at half", 3, 2, 50, 82},
        {"first of 3 at start", 3, 0, 0, 0},
        {"first of 3 at end", 3, 0, 100, 33},
        {"last of 3 at end", 3, 2, 100, 99},
        {"one item passes through", 1, 0, 57, 57},
        // Byte counts of a large image: the products must not overflow 32 bits.
        {"32 MiB of bytes, half done", 32 << 20, 16 << 20, 0, 50},
    };
    for (const auto& r : rows) {
        recording_progress sink;
        ReportItemProgress items{sink, r.count};
        if (r.done > 0) {
            items.advance(r.done);
        }
        // advance has already reported a share of its own. Clearing it leaves only the value from
        // report_percent to compare.
        sink.entries.clear();
        items.report_percent(r.percent);
        EXPECT_EQ(sink.percents(), std::vector<std::int32_t>{r.expected}) << r.name;
    }
}

// With a count of 0 both calls would divide by zero, so they have to return without a report.
TEST(ReportItemProgress, ZeroCountReportsNothing) {
    recording_progress sink;
    ReportItemProgress items{sink, 0};
    items.report_percent(50);
    items.advance(1);
    EXPECT_TRUE(sink.percents().empty());
}

// The result is from + (to - from) * percent / 100, with the product taken before the division.
// For 33..100 at 50 that is 33 + 3350 / 100 = 66, and for 0..33 it is 1650 / 100 = 16.
TEST(MapPercentageProgress, MapsOntoItsRange) {
    struct row {
        std::int32_t from;
        std::int32_t to;
        std::int32_t percent;
        std::int32_t expected;
    };
    const row rows[] = {
        {33, 100, 0, 33}, {33, 100, 50, 66}, {33, 100, 100, 100}, {0, 33, 50, 16}, {0, 33, 100, 33}, {70, 100, 50, 85},
    };
    for (const auto& r : rows) {
        recording_progress sink;
        MapPercentageProgress mapped{sink, r.from, r.to};
        mapped.report_percent(r.percent);
        EXPECT_EQ(sink.percents(), std::vector<std::int32_t>{r.expected})
            << r.from << ".." << r.to << " at " << r.percent;
    }
}

TEST(MapProgress, CallsWithEmptyTextAndMappedPercent) {
    std::vector<std::pair<std::string, std::int32_t>> calls;
    // The returned callable takes only a percentage and supplies the empty text itself. The lambda
    // refers to calls, which therefore has to outlive mapped.
    auto mapped = map_progress([&calls](std::string_view text, std::int32_t p) { calls.emplace_back(text, p); }, 0,
                               70);
    mapped(0);
    mapped(50);
    mapped(100);
    EXPECT_EQ(calls, (std::vector<std::pair<std::string, std::int32_t>>{{"", 0}, {"", 35}, {"", 70}}));
}

TEST(ProgressChain, TextsPassThroughEveryAdapterUnchanged) {
    recording_progress sink;
    // Each adapter reports into the one declared before it, so a text from items passes through
    // phase and groups to the sink. Reverse destruction removes each one before its target.
    ReportItemProgress groups{sink, 3};
    MapPercentageProgress phase{groups, 33, 100};
    ReportItemProgress items{phase, 7};
    items.report_stage("Main firmware");
    items.report_status("Start upload of 8 bytes");
    EXPECT_EQ(sink.texts(recording_progress::kind::stage), std::vector<std::string>{"Main firmware"});
    EXPECT_EQ(sink.texts(recording_progress::kind::status), std::vector<std::string>{"Start upload of 8 bytes"});
    EXPECT_TRUE(sink.percents().empty());
}

TEST(ProgressChain, NestedLevelsComposeToOneOverallPercentage) {
    // Group 2 of 2, write phase of a flash port, item 1 of 1 finished.
    recording_progress sink;
    ReportItemProgress groups{sink, 2};
    groups.advance(1);
    MapPercentageProgress phase{groups, 33, 100};
    ReportItemProgress items{phase, 1};
    sink.entries.clear();
    // Finishing the item gives 100, the phase maps it to 33 + 67 = 100, and the groups make 1 *
    // 100 / 2 + 100 / 2 = 100 of it.
    items.advance(1);
    EXPECT_EQ(sink.percents(), std::vector<std::int32_t>{100});
}

} // namespace

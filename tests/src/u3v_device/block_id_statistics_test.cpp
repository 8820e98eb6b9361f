// Delivered, skipped and underrun counts from sequences of block ids.
#include "u3v_device/block_id_statistics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using u3vdrv::impl::block_id_statistics;

// The flag is set just before this step's id is passed on, so it applies to the gap leading up to
// that id.
struct step {
    std::uint64_t block_id;
    bool ran_empty_before = false;
};

struct statistics_case {
    const char* name;
    std::vector<step> steps;
    std::uint64_t delivered;
    std::uint64_t skipped;
    std::uint64_t underrun;
};

TEST(block_id_statistics, counts_gaps_repeats_and_underruns)
{
    // A gap is the new id minus the last one minus 1, and the last one starts as 0: ids 5 and 9
    // skip 4 and then 3, making 7. After running empty the gap counts as underrun instead, so 6
    // after 2 gives 3.
    const statistics_case cases[] = {
        {"in_order_from_zero", {{0}, {1}, {2}}, 3, 0, 0},
        {"gaps_from_the_start", {{5}, {9}}, 2, 7, 0},
        {"repeated_non_zero_id_counts_nothing", {{1}, {2}, {2}, {3}}, 3, 0, 0},
        {"repeated_zero_at_start_counts_each_time", {{0}, {0}, {0}}, 3, 0, 0},
        {"gap_after_running_empty_is_underrun", {{1}, {2}, {6, true}}, 3, 0, 3},
        {"only_the_next_gap_is_underrun", {{1}, {4, true}, {7}}, 3, 2, 2},
        {"older_id_is_no_gap", {{10}, {3}}, 2, 9, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        block_id_statistics statistics;
        for (const auto& s : c.steps) {
            if (s.ran_empty_before)
                statistics.note_ran_empty(true);
            statistics.update(s.block_id);
        }
        EXPECT_EQ(statistics.statistics().delivered, c.delivered);
        EXPECT_EQ(statistics.statistics().skipped, c.skipped);
        EXPECT_EQ(statistics.statistics().underrun, c.underrun);
        // Every sequence ends with an id that is counted, and that clears the flag.
        EXPECT_FALSE(statistics.ran_empty());
    }
}

TEST(block_id_statistics, repeated_id_leaves_the_ran_empty_flag)
{
    block_id_statistics statistics;
    statistics.update(4);
    statistics.note_ran_empty(true);
    // A repeated id returns without using up the flag, so the gap from 4 to 8, three ids, still
    // counts as underrun.
    statistics.update(4);
    EXPECT_TRUE(statistics.ran_empty());
    statistics.update(8);
    EXPECT_EQ(statistics.statistics().underrun, 3u);
}

} // namespace

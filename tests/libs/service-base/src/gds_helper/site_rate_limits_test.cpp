// The table of per-location limits: a location keeps its limit, locations do
// not share one while the table has room, and threads that claim slots at
// once end with one limit per location.
#include "gds_helper/log/site_rate_limits.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace {

using gds_helper::log::rate_limit;
using gds_helper::log::site_rate_limits;

constexpr const char* file_a = "a.cpp";
constexpr const char* file_b = "b.cpp";

TEST(SiteRateLimits, EachLocationHasALimitOfItsOwnUntilTheTableIsFull)
{
    site_rate_limits table;
    rate_limit& a10 = table.of(file_a, 10);
    EXPECT_EQ(&table.of(file_a, 10), &a10) << "the same location";
    EXPECT_NE(&table.of(file_a, 11), &a10) << "another line of the file";
    EXPECT_NE(&table.of(file_b, 10), &a10) << "the same line of another file";

    std::set<const rate_limit*> distinct;
    for (std::uint32_t line = 0; line < site_rate_limits::capacity; ++line)
        distinct.insert(&table.of(file_b, 1000 + line));
    // Three slots went to the locations above: the last three lines share one.
    EXPECT_EQ(distinct.size(), site_rate_limits::capacity - 3 + 1);
    EXPECT_EQ(&table.of(file_a, 10), &a10) << "a location keeps its slot when the table is full";
}

TEST(SiteRateLimits, ThreadsClaimingAtOnceGetOneLimitPerLocation)
{
    constexpr int threads = 8;
    constexpr std::uint32_t lines = 100;
    site_rate_limits table;
    std::vector<std::vector<const rate_limit*>> seen(threads);
    {
        std::vector<std::jthread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                for (std::uint32_t line = 0; line < lines; ++line)
                    seen[t].push_back(&table.of(file_a, line));
            });
    }
    for (int t = 1; t < threads; ++t)
        EXPECT_EQ(seen[t], seen[0]) << "thread " << t;
    EXPECT_EQ(std::set<const rate_limit*>(seen[0].begin(), seen[0].end()).size(), lines);
}

} // namespace

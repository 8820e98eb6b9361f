// The limit of one log line: which hits are logged, the count of those passed
// over, a fresh start, and many threads hitting one limit at once (run it
// under ThreadSanitizer too).
#include "gds_helper/log/rate_limit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using gds_helper::log::rate_limit;
using std::chrono::milliseconds;

// An instant of the limit's clock: a fixed origin plus an offset, so the
// cases need no waiting.
rate_limit::clock::time_point at(milliseconds offset)
{
    return rate_limit::clock::time_point(std::chrono::hours(1)) + offset;
}

constexpr std::optional<uint64_t> passed = std::nullopt;

TEST(RateLimit, LogsTheFirstHitThenAtMostOnceASecondWithTheCount)
{
    struct hit {
        int ms;
        std::optional<uint64_t> logged_with;
    };
    struct row {
        std::string name;
        std::vector<hit> hits;
    };
    const row rows[] = {
        {"the first hit is logged at once", {{0, 0}}},
        {"hits within the second after it are passed over", {{0, 0}, {1, passed}, {500, passed}, {999, passed}}},
        {"a second after the logged one, the next brings the count", {{0, 0}, {10, passed}, {20, passed}, {1000, 2}}},
        {"the second counts from the last logged hit, not the last hit",
         {{0, 0}, {900, passed}, {1000, 1}, {1900, passed}, {2000, 1}}},
        {"after a quiet time the next hit is logged with nothing passed over", {{0, 0}, {5000, 0}, {5001, passed}}},
        {"a time before the logged one (a thread that lost the race) is passed over",
         {{1000, 0}, {999, passed}, {2000, 1}}},
    };
    for (const row& r : rows) {
        rate_limit limit;
        for (const hit& h : r.hits)
            EXPECT_EQ(limit.admit(at(milliseconds(h.ms))), h.logged_with) << r.name << ", hit at " << h.ms << " ms";
    }
}

TEST(RateLimit, EachLimitCountsOnItsOwn)
{
    rate_limit first;
    rate_limit second;
    EXPECT_EQ(first.admit(at(milliseconds(0))), 0u);
    EXPECT_EQ(first.admit(at(milliseconds(1))), passed);
    EXPECT_EQ(second.admit(at(milliseconds(2))), 0u);
    EXPECT_EQ(first.admit(at(milliseconds(1000))), 1u);
    EXPECT_EQ(second.admit(at(milliseconds(1002))), 0u);
}

TEST(RateLimit, ARestartLogsTheNextHitAtOnceAndForgetsTheCount)
{
    rate_limit limit;
    EXPECT_EQ(limit.admit(at(milliseconds(0))), 0u);
    EXPECT_EQ(limit.admit(at(milliseconds(1))), passed);
    EXPECT_EQ(limit.admit(at(milliseconds(2))), passed);
    gds_helper::log::restart_rate_limits();
    EXPECT_EQ(limit.admit(at(milliseconds(3))), 0u);
    EXPECT_EQ(limit.admit(at(milliseconds(4))), passed);
    EXPECT_EQ(limit.admit(at(milliseconds(1003))), 1u);
}

// Threads that hit one limit together lose no hit and log no more often than
// the limit allows: every hit is logged or counted in exactly one logged hit.
TEST(RateLimit, ThreadsHittingOneLimitLoseNoHit)
{
    constexpr int threads = 8;
    constexpr int hits_per_thread = 20000;
    constexpr uint64_t total = uint64_t{threads} * hits_per_thread;
    struct row {
        const char* name;
        milliseconds step; // between the tickets' instants
    };
    const row rows[] = {
        {"all at one instant", milliseconds(0)},
        {"a millisecond apart, crossing many seconds", milliseconds(1)},
        {"a quarter second apart, crossing a second every few hits", milliseconds(250)},
    };
    for (const row& r : rows) {
        rate_limit limit;
        std::atomic<uint64_t> tickets{0};
        std::atomic<uint64_t> logged{0};
        std::atomic<uint64_t> counted{0};
        std::latch start(threads);
        {
            std::vector<std::jthread> workers;
            for (int t = 0; t < threads; ++t)
                workers.emplace_back([&] {
                    start.arrive_and_wait();
                    for (int i = 0; i < hits_per_thread; ++i) {
                        const uint64_t ticket = tickets.fetch_add(1, std::memory_order_relaxed);
                        if (const auto skipped = limit.admit(at(r.step * static_cast<int64_t>(ticket)))) {
                            logged.fetch_add(1, std::memory_order_relaxed);
                            counted.fetch_add(*skipped, std::memory_order_relaxed);
                        }
                    }
                });
        }
        // One hit well after the others is logged and brings what is still counted.
        const auto last = limit.admit(at(r.step * static_cast<int64_t>(total) + std::chrono::seconds(2)));
        ASSERT_TRUE(last.has_value()) << r.name;
        EXPECT_EQ(logged + counted + *last, total) << r.name;
        const uint64_t seconds_spanned = static_cast<uint64_t>((r.step * static_cast<int64_t>(total)) /
                                                               std::chrono::seconds(1));
        EXPECT_GE(logged, 1u) << r.name;
        EXPECT_LE(logged, seconds_spanned + 1) << r.name;
    }
}

} // namespace

// Scope profiler and rate counters on a clock the test drives.
#include "img_pipe/clock.h"
#include "img_pipe/profiler.h"
#include "img_pipe/rate_counter.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

namespace prof = img_pipe::profiler;

// Per thread, like the time source that reads it: advancing the time here cannot disturb another
// thread.
thread_local int64_t fake_now = 0;
int64_t fake_clock() noexcept
{
    return fake_now;
}

// Time moves when a test adds to fake_now, so durations are exact. Set-up installs the clock
// before a block exists. Tear-down detaches the block before freeing it, since the thread would
// otherwise keep a pointer to freed memory, and puts the old time source back for later tests on
// this thread.
class profiler_test : public testing::Test {
protected:
    void SetUp() override
    {
        previous_source_ = img_pipe::set_thread_time_source(&fake_clock);
        fake_now = 1000;
        block_ = prof::create_block();
        prof::set_thread_block(block_);
    }
    void TearDown() override
    {
        prof::set_thread_block(nullptr);
        prof::free_block(block_);
        img_pipe::set_thread_time_source(previous_source_);
    }

    // Gives the entry that end_scope needs later, or nullptr if the block has no room for the
    // name. The new scope nests in the one currently open.
    img_pipe::profiler_entry* open(const std::string& name) { return prof::begin_scope(block_, name.size(), name.data()); }
    // Opens and closes a scope that lasts us microseconds.
    void timed(const std::string& name, int64_t us)
    {
        img_pipe::profiler_entry* e = open(name);
        fake_now += us;
        prof::end_scope(e);
    }

    img_pipe::profiler_block* block_ = nullptr;
    img_pipe::time_source previous_source_ = nullptr;
};

// a lasts 300 us, of which b takes 100, so a has 200 us of its own: 200 / 300 = 66.67 % and 100 /
// 300 = 33.33 %.
TEST_F(profiler_test, report_lines_are_byte_exact)
{
    img_pipe::profiler_entry* a = open("a");
    fake_now += 100;
    timed("b", 100);
    fake_now += 100;
    prof::end_scope(a);

    const std::vector<std::string> lines = prof::write_report(block_);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "{a}" + std::string(51, ' ') + " #   1 time=    300us /    200us,  66.67%");
    // Without children the mean stands in the column of the self time.
    EXPECT_EQ(lines[1], "  {b}" + std::string(49, ' ') + " #   1 time=               100us,  33.33%");
    EXPECT_EQ(lines[1].find("100us"), lines[0].find("200us"));
    // Indent, name and padding fill 54 characters in both lines (3 + 51 and 5 + 49), then a blank,
    // so the # stands at index 55.
    EXPECT_EQ(lines[0].find('#'), 55u);
    EXPECT_EQ(lines[1].find('#'), 55u);
}

// The root runs twice, 40 us with two steps inside and 60 us without. A name reopened under the
// same parent adds to its entry, so the total is 100 and the self time 100 - 40 = 60.
TEST_F(profiler_test, reopened_scope_accumulates_into_one_entry)
{
    img_pipe::profiler_entry* root = open("transform_pipe");
    timed("step", 10);
    timed("step", 30);
    prof::end_scope(root);
    timed("transform_pipe", 60);

    const auto lists = prof::report_records(block_);
    ASSERT_EQ(lists.size(), 1u);
    ASSERT_EQ(lists[0].size(), 2u);
    EXPECT_EQ(lists[0][0].count, 2);
    EXPECT_EQ(lists[0][0].total_us, 100);
    EXPECT_EQ(lists[0][1].name, "step");
    EXPECT_EQ(lists[0][1].count, 2);
    EXPECT_EQ(lists[0][1].total_us, 40);
    EXPECT_EQ(lists[0][1].depth, 1);
    EXPECT_EQ(lists[0][0].self_us, 60);
    // Mean self time 20 of a root mean of 50.
    EXPECT_FLOAT_EQ(lists[0][1].percent, 40.0f);
}

// Scopes that are not nested each start a list of their own, reported in the order of first
// opening.
TEST_F(profiler_test, roots_report_one_after_the_other)
{
    timed("first", 5);
    timed("second", 7);
    const std::vector<std::string> lines = prof::write_report(block_);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(0, 7), "{first}");
    EXPECT_EQ(lines[1].substr(0, 8), "{second}");
}

// The block stays attached to the thread and can be used again right after the reset; the line of
// b must not be joined by the old a.
TEST_F(profiler_test, reset_block_leaves_no_lines)
{
    timed("a", 5);
    prof::reset_block(block_);
    EXPECT_TRUE(prof::write_report(block_).empty());
    timed("b", 5);
    EXPECT_EQ(prof::write_report(block_).size(), 1u);
}

// The count rises when a scope ends. extract shows the raw entries, including the two still open,
// while the report drops those with count 0, which have no mean to divide for.
TEST_F(profiler_test, open_scopes_without_count_are_left_out)
{
    img_pipe::profiler_entry* a = open("a");
    open("never_closed");
    const auto lists = prof::extract(block_);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].size(), 2u);
    EXPECT_TRUE(prof::write_report(block_).empty());
    (void)a;
}

// The name must be cut to 127 characters before the search as well as before storing. Otherwise
// the second call would not match the stored name and would open a second entry with count 1.
TEST_F(profiler_test, long_names_are_cut_and_found_again)
{
    const std::string long_name(300, 'x');
    timed(long_name, 10);
    timed(long_name, 20);
    const auto lists = prof::report_records(block_);
    ASSERT_EQ(lists.size(), 1u);
    ASSERT_EQ(lists[0].size(), 1u);
    EXPECT_EQ(lists[0][0].name, std::string(127, 'x'));
    EXPECT_EQ(lists[0][0].count, 2);
    const std::vector<std::string> lines = prof::write_report(block_);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_LE(lines[0].size(), 255u);
    EXPECT_EQ(lines[0].substr(0, 129), "{" + std::string(127, 'x') + "}");
    // Past the statistics column a single blank separates name and figures.
    EXPECT_EQ(lines[0].substr(129, 3), "  #");
}

// At two blanks a level the innermost name would start at column 252, and {n126} alone would end
// past 255, so indent and text have to be limited.
TEST_F(profiler_test, deep_nesting_keeps_lines_within_255_characters)
{
    std::vector<img_pipe::profiler_entry*> open_scopes;
    for (int depth = 0; depth < 127; ++depth)
        open_scopes.push_back(open("n" + std::to_string(depth)));
    // Closed from the innermost outwards, as nested scopes would end.
    for (auto it = open_scopes.rbegin(); it != open_scopes.rend(); ++it) {
        fake_now += 1;
        prof::end_scope(*it);
    }
    const std::vector<std::string> lines = prof::write_report(block_);
    ASSERT_EQ(lines.size(), 127u);
    for (const std::string& line : lines)
        EXPECT_LE(line.size(), 255u);
}

// Two separate limits: 32 names under one parent or at the root, and 128 entries in the block. A
// known name still opens when either is reached, since it takes no new entry.
TEST_F(profiler_test, limits_refuse_further_scopes)
{
    // 32 root names fit; the 33rd is not recorded and changes nothing.
    for (int i = 0; i < 32; ++i)
        timed("root" + std::to_string(i), 1);
    EXPECT_EQ(open("one_too_many"), nullptr);
    // A refused scope must not become the current one, or later scopes would nest under nothing.
    EXPECT_EQ(block_->current, nullptr);
    EXPECT_NE(open("root5"), nullptr);
    prof::end_scope(block_->current);

    // All 128 entries in use: a new name anywhere is refused.
    prof::reset_block(block_);
    // 4 parents with 31 children each make 4 * 32 = 128 entries. Neither the 4 roots nor the 31
    // children reach the limit of 32, so p9 is refused by the total alone.
    for (int parent = 0; parent < 4; ++parent) {
        img_pipe::profiler_entry* p = open("p" + std::to_string(parent));
        ASSERT_NE(p, nullptr);
        for (int child = 0; child < 31; ++child)
            timed("c" + std::to_string(child), 1);
        prof::end_scope(p);
    }
    EXPECT_EQ(block_->entry_count, 128u);
    EXPECT_EQ(open("p9"), nullptr);
    EXPECT_NE(open("p0"), nullptr);
}

// profiler_scope finds its block through the thread, so without one it must do nothing, both on
// opening and on closing.
TEST_F(profiler_test, nothing_is_recorded_without_a_thread_block)
{
    prof::set_thread_block(nullptr);
    EXPECT_FALSE(prof::is_active());
    {
        img_pipe::profiler_scope scope("transform_pipe");
    }
    prof::set_thread_block(block_);
    EXPECT_TRUE(prof::is_active());
    EXPECT_EQ(block_->entry_count, 0u);
    {
        img_pipe::profiler_scope scope("transform_pipe");
        fake_now += 3;
    }
    ASSERT_EQ(prof::report_records(block_).size(), 1u);
    EXPECT_EQ(prof::report_records(block_)[0][0].total_us, 3);
}

TEST_F(profiler_test, blocks_are_per_thread)
{
    // Starts as true, so the false can come only from the other thread; the join comes before the
    // read.
    bool other_active = true;
    std::thread([&] { other_active = prof::is_active(); }).join();
    EXPECT_FALSE(other_active);
}

class rate_test : public testing::Test {
protected:
    void SetUp() override { previous_source_ = img_pipe::set_thread_time_source(&fake_clock); }
    void TearDown() override { img_pipe::set_thread_time_source(previous_source_); }
    img_pipe::time_source previous_source_ = nullptr;
};

// The first tick starts the period and is counted too: four ticks over 3 s give 4 / 3. When the
// period is over, count returns to 0 and the next period starts at that tick.
TEST_F(rate_test, frame_counter_rate_over_the_period)
{
    img_pipe::frame_counter counter;
    const int64_t period = 3000000;
    fake_now = 0;
    EXPECT_FALSE(counter.tick(period));
    fake_now = 1000000;
    EXPECT_FALSE(counter.tick(period));
    fake_now = 2000000;
    EXPECT_FALSE(counter.tick(period));
    fake_now = 3000000;
    EXPECT_TRUE(counter.tick(period));
    EXPECT_DOUBLE_EQ(counter.rate, 4.0 / 3.0);
    EXPECT_EQ(counter.count, 0);
    EXPECT_EQ(counter.start_us, 3000000);
}

TEST_F(rate_test, rate_counter_means_the_measured_work)
{
    img_pipe::rate_counter counter;
    const int64_t period = 3000000;
    const auto measure = [&](int64_t start, int64_t duration) {
        // The caller sets begin_us before the work, and tick takes the duration up to now.
        fake_now = start;
        counter.begin_us = img_pipe::now_us();
        fake_now += duration;
        return counter.tick(period);
    };
    EXPECT_FALSE(measure(0, 400));
    EXPECT_EQ(counter.mean_us, 400);
    EXPECT_FALSE(measure(1000000, 200));
    EXPECT_FALSE(measure(2000000, 300));
    // The period began at the end of the first measurement, at 400. This one ends at 3000100 + 300
    // = 3000400, exactly 3000000 later.
    EXPECT_TRUE(measure(3000100, 300));
    // Four durations (the first one included) over four ticks in 3 s.
    EXPECT_EQ(counter.mean_us, (400 + 200 + 300 + 300) / 4);
    EXPECT_DOUBLE_EQ(counter.rate, 4 * 1e6 / 3000000);
    EXPECT_EQ(counter.accum_us, 0);
}

// Here the caller adds to accum_us and the tick takes no time of its own. The mean stays 0 until
// the period ends, then is (50 + 150) / 2 = 100; two ticks in 1000 us are 2000 a second.
TEST_F(rate_test, accumulated_rate_counter_takes_durations_from_the_user)
{
    img_pipe::rate_counter counter;
    fake_now = 0;
    counter.accum_us = 50;
    EXPECT_FALSE(counter.tick_accumulated(1000));
    EXPECT_EQ(counter.mean_us, 0);
    counter.accum_us += 150;
    fake_now = 1000;
    EXPECT_TRUE(counter.tick_accumulated(1000));
    EXPECT_EQ(counter.mean_us, 100);
    EXPECT_DOUBLE_EQ(counter.rate, 2000.0);
}

// With period 0 the elapsed time already reaches the period, but it is 0 as well, and a rate would
// divide by it.
TEST_F(rate_test, no_time_passed_gives_no_rate)
{
    img_pipe::frame_counter counter;
    fake_now = 5;
    EXPECT_FALSE(counter.tick(0));
    EXPECT_FALSE(counter.tick(0));
    EXPECT_EQ(counter.rate, 0.0);
}

} // namespace

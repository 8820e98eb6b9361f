// The image worker pool: worker count, thread names, FIFO order, draining at
// the last release, refusal during shutdown, priorities, the shared slot.
#include "img_pipe/dutils_work_pool.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using img_pipe::parallel_dutil::work_item;

// Bounds each wait_until in this file, so an item that never runs ends as a failed expectation
// instead of a test that hangs.
constexpr auto test_deadline = 10s;

// Waits, bounded, until pred holds.
template <typename Pred>
bool wait_until(Pred pred)
{
    const auto deadline = std::chrono::steady_clock::now() + test_deadline;
    // pred is tested before the clock and again about every millisecond, so it has to tolerate
    // repeated calls. submit_during_shutdown_is_refused relies on this, since its predicate
    // submits another item on each poll.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

img_pipe::pool_create_params named(const char* name, uint64_t threads)
{
    img_pipe::pool_create_params p;
    p.name = name;
    p.thread_count = threads;
    return p;
}

template <typename Fn>
work_item item_of(Fn* fn)
{
    // The item holds only the address of fn, and the captureless lambda casts it back and calls
    // it. Nothing is copied or owned, so the callable must stay alive and in place until the item
    // has run.
    return {reinterpret_cast<uint64_t>(fn), [](uint64_t arg) { (*reinterpret_cast<Fn*>(arg))(); }};
}

TEST(work_pool, worker_count)
{
    // A nonzero thread_count wins outright, even over the maximum: 40 with a maximum of 4 stays
    // 40. With 0 the hardware count is capped by max_threads, or by 16 when that is 0 too, so 32
    // gives 16, and 32 with a maximum of 64 gives 32.
    const struct {
        uint64_t thread_count, max_threads, hardware, expected;
    } cases[] = {
        {0, 0, 32, 16}, {0, 4, 32, 4}, {0, 0, 8, 8}, {0, 64, 32, 32}, {3, 0, 32, 3}, {40, 4, 32, 40},
        // An unknown hardware-thread count still gives one worker.
        {0, 0, 0, 1},   {0, 4, 0, 1},
    };
    for (const auto& c : cases) {
        img_pipe::pool_create_params p;
        p.thread_count = c.thread_count;
        p.max_threads = c.max_threads;
        EXPECT_EQ(img_pipe::pool_thread_count(p, c.hardware), c.expected)
            << c.thread_count << " " << c.max_threads << " " << c.hardware;
    }
}

TEST(work_pool, name_prefix)
{
    EXPECT_EQ(img_pipe::pool_name_prefix("dutils"), "dutils:");
    // The name is cut to 13 characters before the colon. With a one-digit worker index that makes
    // 15, the longest thread name Linux accepts besides the terminator. An empty or null name gets
    // no colon.
    EXPECT_EQ(img_pipe::pool_name_prefix("abcdefghijklmnopqrst"), "abcdefghijklm:");
    EXPECT_EQ(img_pipe::pool_name_prefix("abcdefghijklm"), "abcdefghijklm:");
    EXPECT_EQ(img_pipe::pool_name_prefix(""), "");
    EXPECT_EQ(img_pipe::pool_name_prefix(nullptr), "");
}

// Occupies every worker with one item at once and reads its thread name.
std::set<std::string> worker_names(img_pipe::parallel_dutil::worker_thread_pool& pool, uint64_t workers)
{
    std::mutex m;
    std::set<std::string> names;
    std::atomic<uint64_t> arrived{0};
    std::atomic<uint64_t> finished{0};
    auto record = [&] {
        char name[32]{};
        pthread_getname_np(pthread_self(), name, sizeof name);
        {
            // The lock ends with this inner block, before the wait below. Held any longer, it
            // would keep the other workers from recording their names, and arrived could not reach
            // the worker count.
            std::lock_guard lock(m);
            names.insert(name);
        }
        arrived.fetch_add(1);
        // Hold this worker until every worker has one item.
        wait_until([&] { return arrived.load() >= workers; });
        // The last touch of this frame's state: the caller returns only
        // after every worker got here.
        finished.fetch_add(1);
    };
    // All items point at the same record object, which therefore runs on several threads at once.
    // What it shares is either guarded by m or atomic.
    std::vector<work_item> items(workers, item_of(&record));
    EXPECT_TRUE(pool.submit(items.data(), items.size()));
    EXPECT_TRUE(wait_until([&] { return finished.load() >= workers; }));
    std::lock_guard lock(m);
    return names;
}

TEST(work_pool, threads_carry_their_names)
{
    img_pipe::work_pool_ref pool = img_pipe::create_work_pool(named("dutils", 3));
    EXPECT_EQ(pool->thread_count(), 3u);
    // Workers arrive in no fixed order, so the names are compared as a set. Two workers with the
    // same name would leave it one entry short.
    EXPECT_EQ(worker_names(*pool, 3), (std::set<std::string>{"dutils:0", "dutils:1", "dutils:2"}));

    img_pipe::work_pool_ref long_named = img_pipe::create_work_pool(named("abcdefghijklmnopqrst", 2));
    EXPECT_EQ(worker_names(*long_named, 2), (std::set<std::string>{"abcdefghijklm:0", "abcdefghijklm:1"}));
}

TEST(work_pool, runs_items_first_in_first_out)
{
    // With a single worker, the order in which items run is the order in which they leave the
    // queue.
    img_pipe::work_pool_ref pool = img_pipe::create_work_pool(named("fifo", 1));
    std::mutex m;
    std::vector<int> order;
    std::vector<std::function<void()>> fns;
    for (int i = 0; i < 50; ++i)
        fns.emplace_back([&, i] {
            std::lock_guard lock(m);
            order.push_back(i);
        });
    // Submission starts only after fns is complete. Adding to the vector while items were queued
    // could move the functions and leave those items with dangling addresses.
    for (auto& fn : fns) {
        const work_item item = item_of(&fn);
        ASSERT_TRUE(pool->submit(&item, 1));
    }
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(m);
        return order.size() == fns.size();
    }));
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST(work_pool, queued_items_drain_at_the_last_release)
{
    img_pipe::work_pool_ref pool = img_pipe::create_work_pool(named("drain", 1));
    std::atomic<bool> gate_open{false};
    std::atomic<int> ran{0};
    // Occupies the only worker, so the 20 counted items are still queued when the release begins.
    auto blocker = [&] { wait_until([&] { return gate_open.load(); }); };
    auto counted = [&] { ran.fetch_add(1); };
    const work_item first = item_of(&blocker);
    ASSERT_TRUE(pool->submit(&first, 1));
    std::vector<work_item> rest(20, item_of(&counted));
    ASSERT_TRUE(pool->submit(rest.data(), rest.size()));

    // The release joins the workers; it returns only after the queue ran.
    std::jthread releaser([&] { pool.reset(); });
    // Gives the releaser time to enter reset() while the gate is still closed, so the queue is
    // full during shutdown. The expected count does not depend on this timing.
    std::this_thread::sleep_for(20ms);
    gate_open = true;
    releaser.join();
    EXPECT_EQ(ran.load(), 20);
}

TEST(work_pool, submit_during_shutdown_is_refused)
{
    img_pipe::work_pool_ref pool = img_pipe::create_work_pool(named("refuse", 1));
    // A plain pointer, because reset() empties the handle while the worker still submits through
    // it. It holds no reference, so the reset below remains the last release.
    auto* raw = pool.get();
    std::atomic<bool> refused{false};
    auto noop = [] {};
    // Runs on the worker: submits until the pool, now shutting down, says no.
    auto prober = [&] {
        const work_item n = item_of(&noop);
        // Each accepted submit queues one more noop behind the running probe. Those run after
        // prober has returned, which is why noop lives in the test's frame and not inside prober.
        refused = wait_until([&] { return !raw->submit(&n, 1); });
    };
    const work_item probe = item_of(&prober);
    ASSERT_TRUE(pool->submit(&probe, 1));
    // Returns only once the worker has finished prober, so refused is final on the next line. Were
    // submits still accepted, the probe would give up at the deadline and leave it false.
    pool.reset();
    EXPECT_TRUE(refused.load());
}

TEST(work_pool, priority_that_cannot_be_set_is_ignored)
{
    // Ordinary threads may not take a real-time priority under their
    // time-sharing policy: the request is ignored and the workers run.
    img_pipe::pool_create_params p = named("prio", 2);
    p.priority = 50;
    p.set_priority = 1;
    img_pipe::work_pool_ref pool = img_pipe::create_work_pool(p);
    std::atomic<int> policy{-1};
    std::atomic<int> priority{-1};
    auto read_sched = [&] {
        int pol = 0;
        sched_param param{};
        pthread_getschedparam(pthread_self(), &pol, &param);
        priority = param.sched_priority;
        // policy is stored last because the test waits for it to change from -1. Once it has,
        // priority is already set.
        policy = pol;
    };
    const work_item item = item_of(&read_sched);
    ASSERT_TRUE(pool->submit(&item, 1));
    ASSERT_TRUE(wait_until([&] { return policy.load() != -1; }));
    EXPECT_EQ(policy.load(), SCHED_OTHER);
    EXPECT_EQ(priority.load(), 0);
}

TEST(work_pool, shared_pool_is_created_once_and_replaceable)
{
    img_pipe::work_pool_ref first = img_pipe::get_shared_work_pool();
    img_pipe::work_pool_ref again = img_pipe::get_shared_work_pool();
    EXPECT_EQ(first.get(), again.get());
    const uint64_t workers = first->thread_count();
    EXPECT_GE(workers, 1u);
    // 16 is the default cap that worker_count checks for a pool with neither a thread count nor a
    // maximum.
    EXPECT_LE(workers, 16u);
    const std::set<std::string> names = worker_names(*first, workers);
    EXPECT_TRUE(names.contains("dutils:0"));
    EXPECT_EQ(names.size(), workers);

    // Emptying the slot leaves holders with a working pool; the next use
    // makes a new one.
    img_pipe::set_shared_work_pool({});
    std::atomic<bool> ran{false};
    auto mark = [&] { ran = true; };
    const work_item item = item_of(&mark);
    ASSERT_TRUE(first->submit(&item, 1));
    EXPECT_TRUE(wait_until([&] { return ran.load(); }));
    img_pipe::work_pool_ref fresh = img_pipe::get_shared_work_pool();
    // first still holds the old pool, so its address cannot have been reused and differing
    // pointers prove a new pool.
    EXPECT_NE(fresh.get(), first.get());
    // Empties the slot again, so a later user of the shared pool in this process does not inherit
    // the one made here.
    img_pipe::set_shared_work_pool({});
}

} // namespace

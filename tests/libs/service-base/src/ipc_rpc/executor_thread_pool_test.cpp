// The executor pool: stop drains what was posted before it, nothing posted
// after runs, workers are named by prefix and index, and a task that throws
// or that drops the pool's last reference does not take the pool down. A
// pool that may grow adds workers while every one is busy, never more than
// its bound, and ends the added ones once they find nothing to do.
#include "ipc_rpc/impl/executor_thread_pool.h"

#include "gds_helper/thread_name.h"
#include "current_thread_name.h"
#include "ipc_logging.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using ipc_rpc::impl::executor_thread_pool;

using rpc_test::current_thread_name;

TEST(executor_thread_pool, stop_runs_every_task_posted_before_it_and_none_after)
{
    executor_thread_pool pool("tst-exec-", 4);
    std::atomic<int> ran{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The first tasks hold their workers, so most of the others are still queued at stop.
    for (int i = 0; i < 4; ++i)
        pool.post([&, released] {
            released.wait();
            ++ran;
        });
    for (int i = 0; i < 1000; ++i)
        pool.post([&] { ++ran; });
    std::thread releaser([&] { release.set_value(); });
    pool.stop();
    releaser.join();
    EXPECT_EQ(ran.load(), 1004);
    pool.post([&] { ++ran; });
    EXPECT_EQ(ran.load(), 1004);
}

TEST(executor_thread_pool, workers_are_named_by_prefix_and_index)
{
    std::mutex mutex;
    std::set<std::string> names;
    {
        executor_thread_pool pool("tst-exec-", 3);
        // Each task waits until three have started, so each runs on its own worker.
        std::atomic<int> started{0};
        for (int i = 0; i < 3; ++i)
            pool.post([&] {
                ++started;
                while (started.load() < 3)
                    std::this_thread::yield();
                std::lock_guard lock(mutex);
                names.insert(current_thread_name());
            });
    }
    EXPECT_EQ(names, (std::set<std::string>{"tst-exec-0", "tst-exec-1", "tst-exec-2"}));
}

TEST(executor_thread_pool, an_empty_prefix_leaves_the_inherited_name)
{
    const std::string before = current_thread_name();
    gds_helper::set_thread_name("pool-parent");
    std::string seen;
    {
        executor_thread_pool pool("", 1);
        pool.post([&] { seen = current_thread_name(); });
    }
    gds_helper::set_thread_name(before);
    EXPECT_EQ(seen, "pool-parent");
}

TEST(executor_thread_pool, a_throwing_task_leaves_its_worker_running)
{
    auto logging = set_up_ipc_logging(gds_helper::log::level::off);
    std::atomic<int> ran{0};
    {
        executor_thread_pool pool("", 1);
        pool.post([] { throw std::runtime_error("task failure"); });
        pool.post([&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 1);
}

TEST(executor_thread_pool, the_last_reference_may_go_on_one_of_its_own_workers)
{
    auto pool = ipc_rpc::make_executor_thread_pool("", 2);
    std::promise<void> done;
    auto finished = done.get_future();
    auto* raw = pool.get();
    raw->post([owned = std::move(pool), &done]() mutable {
        owned.reset(); // stops the pool from inside
        done.set_value();
    });
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

template <class Done>
bool comes_true(Done done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

// Tasks that hold their workers until released: each posted while every
// worker is held gets a worker of its own, up to the bound; beyond it tasks
// wait; once released, the added workers end and the pool is back to its
// fixed size, and it grows again for the next rush.
TEST(executor_thread_pool, grows_while_every_worker_is_busy_up_to_its_bound_and_shrinks_after)
{
    executor_thread_pool pool("tst-grow-", 2, 5, std::chrono::milliseconds(50));
    EXPECT_EQ(pool.workers(), 2u);
    for (int rush = 0; rush < 2; ++rush) {
        SCOPED_TRACE(rush);
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<int> started{0};
        std::atomic<int> ran{0};
        for (int i = 0; i < 7; ++i)
            pool.post([&, released] {
                ++started;
                released.wait();
                ++ran;
            });
        // Five run side by side (two fixed, three added); the other two wait.
        ASSERT_TRUE(comes_true([&] { return started.load() == 5; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // longer than an idle end
        EXPECT_EQ(started.load(), 5);
        EXPECT_EQ(pool.workers(), 5u);
        release.set_value();
        ASSERT_TRUE(comes_true([&] { return ran.load() == 7; }));
        EXPECT_TRUE(comes_true([&] { return pool.workers() == 2u; })) << pool.workers();
    }
    pool.stop();
    EXPECT_EQ(pool.workers(), 0u);
}

// A task posted first (a user's first call, while others hold every worker
// the bound allows and more of theirs wait) runs at once, on a worker added
// beyond the bound, before the tasks queued ahead of it; the added worker
// ends as the others do.
TEST(executor_thread_pool, a_task_posted_first_runs_before_the_queued_ones_even_at_the_bound)
{
    executor_thread_pool pool("tst-first-", 1, 2, std::chrono::milliseconds(50));
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> started{0};
    for (int i = 0; i < 4; ++i)
        pool.post([&, released] {
            ++started;
            released.wait();
        });
    ASSERT_TRUE(comes_true([&] { return started.load() == 2; }));
    std::promise<int> first_ran;
    std::atomic<std::size_t> workers_while_first_ran{0};
    pool.post_first([&] {
        workers_while_first_ran = pool.workers();
        first_ran.set_value(started.load());
    });
    std::future<int> started_before = first_ran.get_future();
    ASSERT_EQ(started_before.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(started_before.get(), 2) << "a queued task ran before the one posted first";
    EXPECT_EQ(workers_while_first_ran.load(), 3u);
    release.set_value();
    ASSERT_TRUE(comes_true([&] { return started.load() == 4; }));
    EXPECT_TRUE(comes_true([&] { return pool.workers() == 1u; })) << pool.workers();
    pool.stop();
}

// Users' first tasks keep arriving while every worker is busy and the
// queued tasks keep the added workers busy too: the workers stay within the
// bound plus the first tasks under way (one here), however many come (each
// added worker used to stay as long as tasks kept it busy, and the pool grew
// by one with every first task).
TEST(executor_thread_pool, first_tasks_at_the_bound_add_no_more_workers_than_are_under_way)
{
    executor_thread_pool pool("tst-firsts-", 1, 2, std::chrono::minutes(1));
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> started{0};
    const auto blocking = [&, released] {
        ++started;
        released.wait();
    };
    pool.post(blocking);
    pool.post(blocking);
    ASSERT_TRUE(comes_true([&] { return started.load() == 2; }));
    for (int round = 0; round < 20; ++round) {
        std::promise<void> ran;
        pool.post_first([&] { ran.set_value(); });
        ASSERT_EQ(ran.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
        pool.post(blocking); // what an added worker would take up next
        // The worker added for the first task ends once that task returned;
        // until its thread is out, the next first task may add another, so
        // the bound is checked once the pool settled, each round.
        ASSERT_TRUE(comes_true([&] { return pool.workers() <= 3u; })) << "round " << round << ": " << pool.workers();
    }
    release.set_value();
    pool.stop();
}

// Added workers that end and new ones added race with posts and the stop:
// every task posted before the stop runs exactly once.
TEST(executor_thread_pool, workers_ending_and_added_under_load_lose_no_task)
{
    std::atomic<int> ran{0};
    {
        executor_thread_pool pool("", 1, 6, std::chrono::milliseconds(1));
        std::vector<std::thread> posters;
        for (int p = 0; p < 3; ++p)
            posters.emplace_back([&] {
                for (int i = 0; i < 300; ++i) {
                    pool.post([&] {
                        std::this_thread::sleep_for(std::chrono::microseconds(50));
                        ++ran;
                    });
                    if (i % 50 == 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(3)); // let added workers end
                }
            });
        for (auto& poster : posters)
            poster.join();
    }
    EXPECT_EQ(ran.load(), 900);
}

} // namespace

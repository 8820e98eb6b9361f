// The executor pool: stop drains what was posted before it, nothing posted
// after runs, workers are named by prefix and index, and a task that throws
// or that drops the pool's last reference does not take the pool down.
#include "ipc_rpc/impl/executor_thread_pool.h"

#include "gds_helper/thread_name.h"
#include "current_thread_name.h"
#include "ipc_logging.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <stdexcept>
#include <string>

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

} // namespace

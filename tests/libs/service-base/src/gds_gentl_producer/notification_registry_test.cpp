// The notification registry: order of handlers, the three modes, coalescing
// of unique-queued runs, releases while runs wait or execute, moving a
// registration to another id, and handlers that throw. Runs under
// ThreadSanitizer too: the pool tasks run on the gated executor's thread.
#include "gds_gentl_producer/notification_registry.h"

#include "gated_executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using gds_producer::notification_entry;
using gds_producer::notification_registry;

// Gives each test a new pool and registry. The gate starts closed, so posted tasks wait until a
// test calls open(). The pool is declared first because the registry is built from it and is
// destroyed before it.
struct registry_fixture : ::testing::Test {
    std::shared_ptr<registry_test::gated_executor> pool = std::make_shared<registry_test::gated_executor>();
    notification_registry registry{pool};
};

TEST_F(registry_fixture, direct_handlers_run_in_registration_order_and_release_keeps_the_others)
{
    std::mutex mutex;
    // Handlers capture these locals by reference, so they are declared before the entries: the
    // entries are destroyed first, and no handler can outlive what it writes to. The other tests
    // keep the same order.
    std::string calls;
    notification_entry first(registry);
    notification_entry second(registry);
    first.register_notification(7, [&] { std::lock_guard l(mutex); calls += 'a'; });
    second.register_notification(7, [&] { std::lock_guard l(mutex); calls += 'b'; });
    registry.dispatch(7);
    registry.dispatch(8); // nobody registered: nothing happens
    first.release();
    registry.dispatch(7);
    // The first dispatch adds "ab", and after the release the second adds one more "b". No wait is
    // needed, because direct handlers have run by the time dispatch returns.
    EXPECT_EQ(calls, "abb");
    EXPECT_FALSE(first.registered());
    EXPECT_TRUE(second.registered());
}

TEST_F(registry_fixture, pool_mode_posts_one_run_per_notification)
{
    std::atomic<int> runs{0};
    notification_entry entry(registry);
    entry.register_for_pool(3, [&] { ++runs; });
    for (int i = 0; i < 3; ++i)
        registry.dispatch(3);
    // With the gate closed nothing is taken from the queue, so the count is exact: one task per
    // dispatch.
    EXPECT_EQ(pool->waiting(), 3u);
    pool->open();
    ASSERT_TRUE(pool->wait_idle());
    EXPECT_EQ(runs.load(), 3);
}

TEST_F(registry_fixture, unique_queued_coalesces_while_waiting_and_posts_again_once_running)
{
    std::atomic<int> runs{0};
    std::latch started(1);
    std::latch finish(1);
    notification_entry entry(registry);
    entry.register_for_pool_unique_queued(5, [&] {
        // Only the first run signals and blocks. A second count_down would take the latch below
        // zero, which is undefined behaviour.
        if (++runs == 1) {
            started.count_down();
            finish.wait();
        }
    });
    for (int i = 0; i < 5; ++i)
        registry.dispatch(5);
    // Five notifications share one post, since the run they ask for has not started yet.
    EXPECT_EQ(pool->posted(), 1);

    pool->open();
    started.wait();
    // The flag was cleared when the run began: the next notification posts.
    registry.dispatch(5);
    registry.dispatch(5);
    // The first of the two dispatches posts run two; the second joins it, because that run is
    // still waiting behind the blocked one. Seven notifications thus end in two runs.
    EXPECT_EQ(pool->posted(), 2);
    finish.count_down();
    ASSERT_TRUE(pool->wait_idle());
    EXPECT_EQ(runs.load(), 2);
}

TEST_F(registry_fixture, unique_queued_stays_alive_after_a_refused_post)
{
    std::atomic<int> runs{0};
    notification_entry entry(registry);
    entry.register_for_pool_unique_queued(9, [&] { ++runs; });
    pool->refuse_next_post();
    registry.dispatch(9);
    // The refused post must also undo the mark for a waiting run. If the mark stayed, the next
    // dispatch would join a run that does not exist, and the handler would never run again.
    EXPECT_EQ(pool->posted(), 0);
    registry.dispatch(9);
    EXPECT_EQ(pool->posted(), 1);
    pool->open();
    ASSERT_TRUE(pool->wait_idle());
    EXPECT_EQ(runs.load(), 1);
}

TEST_F(registry_fixture, release_while_queued_runs_nothing)
{
    for (const bool unique : {false, true}) {
        std::atomic<int> runs{0};
        notification_entry entry(registry);
        if (unique)
            entry.register_for_pool_unique_queued(11, [&] { ++runs; });
        else
            entry.register_for_pool(11, [&] { ++runs; });
        registry.dispatch(11);
        ASSERT_EQ(pool->waiting(), 1u);
        // The task remains in the pool's queue and is still executed once the gate opens; it has
        // to notice the release and skip the handler.
        entry.release();
        pool->open();
        ASSERT_TRUE(pool->wait_idle());
        // Closes the gate for the second round, where the worker could otherwise take the task
        // before waiting() is checked.
        pool->close();
        EXPECT_EQ(runs.load(), 0) << unique;
    }
}

// After release() returns, the owner may destroy whatever the handler uses, so release() has to
// block until a run in progress has ended. Returning during the 50 ms sleep would leave finished
// false.
TEST_F(registry_fixture, release_waits_for_a_running_handler)
{
    std::latch started(1);
    std::atomic<bool> finished{false};
    notification_entry entry(registry);
    entry.register_for_pool(12, [&] {
        started.count_down();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        finished = true;
    });
    registry.dispatch(12);
    pool->open();
    // Makes sure the handler is already executing; otherwise release() could cancel a queued run,
    // and finished would stay false.
    started.wait();
    entry.release();
    EXPECT_TRUE(finished.load());
    ASSERT_TRUE(pool->wait_idle());
}

TEST_F(registry_fixture, registering_again_moves_the_entry_and_release_removes_both)
{
    std::atomic<int> old_runs{0};
    std::atomic<int> new_runs{0};
    notification_entry entry(registry);
    entry.register_notification(20, [&] { ++old_runs; });
    // An entry holds one registration at a time: this call replaces the one for id 20, so
    // dispatching 20 reaches nobody.
    entry.register_notification(21, [&] { ++new_runs; });
    registry.dispatch(20);
    registry.dispatch(21);
    EXPECT_EQ(old_runs.load(), 0);
    EXPECT_EQ(new_runs.load(), 1);
    entry.release();
    registry.dispatch(20);
    registry.dispatch(21);
    EXPECT_EQ(new_runs.load(), 1);

    // The entry registers afresh after a release.
    entry.register_notification(20, [&] { ++old_runs; });
    registry.dispatch(20);
    // Also covers the dispatch of 20 after the release: had the old handler still been reachable
    // then, the count would be 2.
    EXPECT_EQ(old_runs.load(), 1);
}

// The direct throw must not keep dispatch from reaching the two entries behind it. The pooled one
// throws an int, which a catch for std::exception would miss, and an exception leaving the worker
// thread would end the process. Tasks run in posting order, so later == 1 shows that the worker
// survived.
TEST_F(registry_fixture, a_throwing_handler_is_contained)
{
    std::atomic<int> later{0};
    notification_entry thrower(registry);
    notification_entry pooled_thrower(registry);
    notification_entry next(registry);
    thrower.register_notification(30, [] { throw std::runtime_error("direct"); });
    pooled_thrower.register_for_pool(30, [] { throw 5; });
    next.register_for_pool(30, [&] { ++later; });
    registry.dispatch(30);
    pool->open();
    ASSERT_TRUE(pool->wait_idle());
    EXPECT_EQ(later.load(), 1);
}

TEST_F(registry_fixture, a_gone_pool_posts_nothing)
{
    std::atomic<int> runs{0};
    // An empty weak_ptr behaves like a pool that has already been destroyed: dispatch finds no
    // executor and must return without running the handler on the calling thread.
    notification_registry orphan{std::weak_ptr<ipc_rpc::executor_thread_pool_interface>()};
    notification_entry entry(orphan);
    entry.register_for_pool_unique_queued(1, [&] { ++runs; });
    orphan.dispatch(1);
    EXPECT_EQ(runs.load(), 0);
}

TEST_F(registry_fixture, dispatch_registration_and_release_race_freely)
{
    pool->open();
    std::atomic<int> runs{0};
    notification_entry steady(registry);
    steady.register_for_pool_unique_queued(40, [&] { ++runs; });
    {
        // Runs all its rounds: the join must not cut them short.
        std::jthread dispatcher([&] {
            for (int i = 0; i < 2000; ++i)
                registry.dispatch(40 + i % 2);
        });
        // The dispatcher alternates between ids 40 and 41 while 200 short-lived entries come and
        // go on 41, half pooled and half direct. Each ends by leaving scope, without a call to
        // release(), possibly while its handler is queued or running.
        for (int i = 0; i < 200; ++i) {
            notification_entry churn(registry);
            if (i % 2 == 0)
                churn.register_for_pool(41, [&] { ++runs; });
            else
                churn.register_notification(41, [&] { ++runs; });
        }
    }
    // The dispatcher was joined at the end of the block above, so nothing can be posted after the
    // pool becomes idle. The number of runs depends on timing and coalescing, which is why the
    // test asks for no more than one.
    ASSERT_TRUE(pool->wait_idle());
    EXPECT_GT(runs.load(), 0) << pool->posted();
}

} // namespace

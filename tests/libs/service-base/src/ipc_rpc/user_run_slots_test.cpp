// A user's share of the executor pool: the calls of all of one user's
// connections run at most the share at once, the others wait on no thread,
// and another user's call gets a thread while they wait, also when two
// users keep more calls busy than the pool has threads at rest.
#include "ipc_rpc/executor_thread_pool_interface.h"
#include "ipc_rpc/impl/executor_thread_pool.h"
#include "ipc_rpc/impl/task_list_container.h"
#include "ipc_rpc/impl/user_run_slots.h"
#include "ipc_rpc/resource_limits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace ipc_rpc::impl;
using namespace std::chrono_literals;

template <class Done>
bool eventually(Done done)
{
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
    return done();
}

TEST(user_run_slots, a_user_past_its_share_waits_on_no_thread_and_another_user_runs)
{
    auto pool = std::make_shared<executor_thread_pool>("tst-share-", 2);
    auto slots = std::make_shared<user_run_slots>(1);
    const auto list_of = [&](uid_t uid) {
        auto list = std::make_shared<task_list_container>(pool, 8, 3);
        list->set_user_share(slots, uid);
        return list;
    };
    // Two connections of user 1000, one of user 2000.
    auto first = list_of(1000);
    auto second = list_of(1000);
    auto other = list_of(2000);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> ran{0};
    const auto holding = [&, released](const auto&) {
        ++ran;
        released.wait();
    };
    ASSERT_TRUE(first->push(holding, nullptr));
    ASSERT_TRUE(first->push(holding, nullptr));
    ASSERT_TRUE(second->push(holding, nullptr));
    ASSERT_TRUE(eventually([&] { return slots->running(1000) == 1 && slots->parked(1000) == 2; }));
    EXPECT_EQ(ran.load(), 1);
    // The second thread is free for the other user.
    std::promise<void> other_ran;
    ASSERT_TRUE(other->push([&](const auto&) { other_ran.set_value(); }, nullptr));
    EXPECT_EQ(other_ran.get_future().wait_for(10s), std::future_status::ready);
    release.set_value();
    EXPECT_TRUE(eventually([&] { return ran.load() == 3; }));
    EXPECT_TRUE(eventually([&] { return slots->running(1000) == 0 && slots->parked(1000) == 0; }));
    for (const auto& list : {first, second, other})
        list->close();
    pool->stop();
}

// Two users, and then eight, ten and sixteen (one person can be many uids),
// keep their every share of the service's pool busy with calls that do not
// end (each user from two connections, more calls than its share): the
// pool, four threads at rest, adds threads, and another user's call runs and
// ends while all of theirs still hold their threads. Beyond its bound the
// pool adds at most one thread per user, for the user's first call.
TEST(user_run_slots, another_user_runs_while_any_number_of_others_hold_their_shares)
{
    const ipc_rpc::resource_limits limits;
    for (const uid_t users : {2u, 8u, 10u, 16u}) {
        SCOPED_TRACE(users);
        auto pool = std::make_shared<executor_thread_pool>("tst-share-", limits.executor_threads,
                                                           limits.max_executor_threads);
        auto slots = std::make_shared<user_run_slots>(limits.running_calls_per_uid);
        std::vector<std::shared_ptr<task_list_container>> lists;
        const auto list_of = [&](uid_t uid) {
            auto list = std::make_shared<task_list_container>(pool, limits.queued_calls, limits.running_calls);
            list->set_user_share(slots, uid);
            lists.push_back(list);
            return list;
        };
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<int> holding{0};
        std::atomic<int> ran{0};
        const auto hold = [&, released](const auto&) {
            ++holding;
            released.wait();
            ++ran;
        };
        std::vector<uid_t> attackers;
        for (uid_t i = 0; i < users; ++i)
            attackers.push_back(65534u - i);
        for (const uid_t attacker : attackers)
            for (int connection = 0; connection < 2; ++connection) {
                auto list = list_of(attacker);
                for (int call = 0; call < 3; ++call)
                    ASSERT_TRUE(list->push(hold, nullptr));
            }
        // Each runs its share, as far as the pool's bound lets them (up to
        // eight users all of it); the rest of its calls wait on no thread.
        const auto shares = static_cast<int>(3 * users);
        const int held_at_least = std::min(shares, static_cast<int>(limits.max_executor_threads));
        ASSERT_TRUE(eventually([&] {
            return holding.load() >= held_at_least &&
                   (shares > held_at_least ||
                    std::all_of(attackers.begin(), attackers.end(),
                                [&](uid_t attacker) { return slots->parked(attacker) == 3; }));
        }));
        if (shares == held_at_least) {
            for (const uid_t attacker : attackers)
                EXPECT_EQ(slots->running(attacker), 3u);
        }
        const int holding_before = holding.load();
        std::promise<void> other_ran;
        ASSERT_TRUE(list_of(1000)->push([&](const auto&) { other_ran.set_value(); }, nullptr));
        ASSERT_EQ(other_ran.get_future().wait_for(60s), std::future_status::ready);
        // Ended while every call of the others still holds its thread.
        EXPECT_EQ(ran.load(), 0);
        EXPECT_GE(holding.load(), holding_before);
        EXPECT_LE(pool->workers(), limits.max_executor_threads + users + 1);
        release.set_value();
        EXPECT_TRUE(eventually([&] { return ran.load() == 2 * shares; }));
        for (const auto& list : lists)
            list->close();
        pool->stop();
    }
}

// A connection that ends while its calls wait for its user's share takes
// them out of the share's queue: nothing of it stays parked, and the list
// (with the connection its jobs hold) is let go at once, not once the
// user's running call ends.
TEST(user_run_slots, a_closed_list_leaves_nothing_parked_for_the_share)
{
    auto pool = std::make_shared<executor_thread_pool>("tst-share-", 2);
    auto slots = std::make_shared<user_run_slots>(1);
    auto holder = std::make_shared<task_list_container>(pool, 8, 3);
    holder->set_user_share(slots, 1000);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> holding;
    ASSERT_TRUE(holder->push(
        [released, &holding](const auto&) {
            holding.set_value();
            released.wait();
        },
        nullptr));
    // The holder's call has the share before the other list's calls come,
    // else one of those could take it first and run.
    ASSERT_EQ(holding.get_future().wait_for(60s), std::future_status::ready);
    auto ended = std::make_shared<task_list_container>(pool, 8, 3);
    ended->set_user_share(slots, 1000);
    std::atomic<int> ran{0};
    for (int call = 0; call < 3; ++call)
        ASSERT_TRUE(ended->push([&](const auto&) { ++ran; }, nullptr));
    ASSERT_TRUE(eventually([&] { return slots->running(1000) == 1 && slots->parked(1000) == 3; }));
    ended->close();
    EXPECT_EQ(slots->parked(1000), 0u);
    const std::weak_ptr<task_list_container> gone = ended;
    ended.reset();
    EXPECT_TRUE(gone.expired());
    release.set_value();
    EXPECT_TRUE(eventually([&] { return slots->running(1000) == 0; }));
    EXPECT_EQ(ran.load(), 0);
    holder->close();
    pool->stop();
}

// A user's first call is claimed ahead of the queue when it is posted; its
// connection may end before the pool runs it. The job still runs (a pool
// runs every task posted to it) and ends the claim, so the user's next first
// call is claimed again rather than queued behind every other user's.
TEST(user_run_slots, a_claimed_first_call_whose_connection_ended_leaves_no_claim)
{
    // Holds what is posted until the test runs it, as a pool whose threads
    // are all busy would.
    struct held_executor : ipc_rpc::executor_thread_pool_interface {
        std::vector<std::function<void()>> posted;
        std::vector<std::function<void()>> posted_first;
        bool post(std::function<void()> task) override
        {
            posted.push_back(std::move(task));
            return true;
        }
        bool post_first(std::function<void()> task) override
        {
            posted_first.push_back(std::move(task));
            return true;
        }
    };
    auto executor = std::make_shared<held_executor>();
    auto slots = std::make_shared<user_run_slots>(1);
    auto list = std::make_shared<task_list_container>(executor, 8, 3);
    list->set_user_share(slots, 1000);
    std::atomic<int> ran{0};
    ASSERT_TRUE(list->push([&](const auto&) { ++ran; }, nullptr));
    ASSERT_EQ(executor->posted_first.size(), 1u);
    EXPECT_FALSE(slots->claim_first(1000)) << "one claim per user at a time";
    list->close();
    auto claimed = std::move(executor->posted_first.front());
    executor->posted_first.clear();
    claimed();
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(slots->running(1000), 0u);

    // The same user's next connection: its first call is claimed again.
    auto next = std::make_shared<task_list_container>(executor, 8, 3);
    next->set_user_share(slots, 1000);
    ASSERT_TRUE(next->push([&](const auto&) { ++ran; }, nullptr));
    ASSERT_EQ(executor->posted_first.size(), 1u) << "the ended connection's claim stayed";
    EXPECT_TRUE(executor->posted.empty());
    // Run as the pool would, and let go of (a held job holds its list, which
    // holds the executor).
    auto first = std::move(executor->posted_first.front());
    executor->posted_first.clear();
    first();
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(slots->running(1000), 0u);
    next->close();
}

} // namespace

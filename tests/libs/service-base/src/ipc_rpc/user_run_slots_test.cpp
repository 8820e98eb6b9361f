// A user's share of the executor pool: the calls of all of one user's
// connections run at most the share at once, the others wait on no thread,
// and another user's call gets a thread while they wait.
#include "ipc_rpc/impl/executor_thread_pool.h"
#include "ipc_rpc/impl/task_list_container.h"
#include "ipc_rpc/impl/user_run_slots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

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

} // namespace

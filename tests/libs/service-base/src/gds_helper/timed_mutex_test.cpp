// The timed mutex: exclusion, giving up at the deadline, and the hand-over
// to a waiter when the holder unlocks.
#include "gds_helper/timed_mutex.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using gds_helper::timed_mutex;

// Holds the mutex on one thread and tries it from others: a try fails while it is held, a waiting
// try succeeds once it is released, and threads that compete for it lose no increment. Besides
// direct calls, the mutex is driven through std::unique_lock, blocking and timed.
TEST(timed_mutex, a_held_mutex_refuses_try_lock_and_gives_up_at_the_deadline)
{
    timed_mutex mutex;
    mutex.lock();
    auto other = std::async(std::launch::async, [&] {
        return std::pair{mutex.try_lock(), mutex.try_lock_for(10ms)};
    });
    EXPECT_EQ(other.get(), std::pair(false, false));
    mutex.unlock();
    // The deadline has already been reached when the call looks at it, yet a free mutex must still
    // be taken.
    EXPECT_TRUE(mutex.try_lock_until(std::chrono::steady_clock::now()));
    mutex.unlock();
}

TEST(timed_mutex, a_waiter_takes_over_when_the_holder_unlocks)
{
    timed_mutex mutex;
    mutex.lock();
    std::promise<void> waiting;
    auto waiter = std::async(std::launch::async, [&] {
        waiting.set_value();
        // Far beyond any scheduling delay: only the unlock below ends this wait.
        const bool locked = mutex.try_lock_for(60s);
        if (locked)
            mutex.unlock();
        return locked;
    });
    // Shows only that the waiter has started, not that it blocks already. If the unlock comes
    // first, the timed try finds the mutex free, and the result is true either way.
    waiting.get_future().wait();
    mutex.unlock();
    EXPECT_TRUE(waiter.get());
}

TEST(timed_mutex, guards_a_counter_across_threads)
{
    timed_mutex mutex;
    int counter = 0;
    {
        // The jthreads join when this scope closes, so counter is read only after the last
        // increment.
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 1000; ++i) {
                    std::unique_lock lock(mutex, std::defer_lock);
                    // Even rounds take the blocking lock and odd rounds the timed one, so both
                    // ways in compete for the same mutex.
                    if (i % 2 == 0)
                        lock.lock();
                    else
                        ASSERT_TRUE(lock.try_lock_until(std::chrono::steady_clock::now() + 60s));
                    ++counter;
                }
            });
        }
    }
    EXPECT_EQ(counter, 4000);
}

} // namespace

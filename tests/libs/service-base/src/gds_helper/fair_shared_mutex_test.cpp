// The fair shared/exclusive lock: who holds it together, the order in which
// waiters are served (an exclusive caller is not overtaken by shared callers
// that come after it) and that a writer among endless readers gets its turn.
#include "gds_helper/fair_shared_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using gds_helper::fair_shared_mutex;

/// Until `count` callers wait for the lock (each waiter of these tests is
/// released by the test itself, so this never waits for long).
void wait_until_waiting(const fair_shared_mutex& mutex, std::size_t count)
{
    while (mutex.waiting() < count)
        std::this_thread::yield();
}

/// Who got the lock, in the order they got it.
class turn_log {
public:
    void add(std::string who)
    {
        std::lock_guard guard(mutex_);
        order_.push_back(std::move(who));
    }
    std::vector<std::string> order() const
    {
        std::lock_guard guard(mutex_);
        return order_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> order_;
};

TEST(fair_shared_mutex, shared_holders_hold_it_together_and_an_exclusive_holder_alone)
{
    fair_shared_mutex mutex;
    mutex.lock_shared();
    EXPECT_TRUE(mutex.try_lock_shared());
    EXPECT_FALSE(mutex.try_lock());
    mutex.unlock_shared();
    mutex.unlock_shared();
    ASSERT_TRUE(mutex.try_lock());
    EXPECT_FALSE(mutex.try_lock_shared());
    EXPECT_FALSE(mutex.try_lock());
    mutex.unlock();
    EXPECT_TRUE(mutex.try_lock_shared());
    mutex.unlock_shared();
    EXPECT_EQ(mutex.waiting(), 0u);
}

TEST(fair_shared_mutex, a_writer_that_asks_behind_readers_is_served_before_readers_that_ask_later)
{
    fair_shared_mutex mutex;
    turn_log log;
    mutex.lock_shared();
    std::jthread writer([&] {
        const std::lock_guard exclusive(mutex);
        log.add("writer");
    });
    wait_until_waiting(mutex, 1);
    // A reader now queues behind the writer, although only readers hold the lock.
    EXPECT_FALSE(mutex.try_lock_shared());
    std::jthread later_reader([&] {
        const std::shared_lock shared(mutex);
        log.add("later reader");
    });
    wait_until_waiting(mutex, 2);
    mutex.unlock_shared();
    writer.join();
    later_reader.join();
    EXPECT_EQ(log.order(), (std::vector<std::string>{"writer", "later reader"}));
}

TEST(fair_shared_mutex, readers_queued_together_share_their_turn_and_a_later_writer_waits_for_both)
{
    fair_shared_mutex mutex;
    turn_log log;
    mutex.lock();
    std::atomic<int> inside{0};
    const auto reader = [&](std::string name) {
        const std::shared_lock shared(mutex);
        ++inside;
        // Both readers hold the lock at once: each waits here for the other.
        while (inside.load() < 2)
            std::this_thread::yield();
        log.add(std::move(name));
    };
    std::jthread first(reader, "reader");
    wait_until_waiting(mutex, 1);
    std::jthread second(reader, "reader");
    wait_until_waiting(mutex, 2);
    std::jthread writer([&] {
        const std::lock_guard exclusive(mutex);
        log.add("writer");
    });
    wait_until_waiting(mutex, 3);
    mutex.unlock();
    first.join();
    second.join();
    writer.join();
    EXPECT_EQ(log.order(), (std::vector<std::string>{"reader", "reader", "writer"}));
}

TEST(fair_shared_mutex, writers_get_their_turns_among_readers_that_never_pause)
{
    fair_shared_mutex mutex;
    // Written only under the exclusive lock; both halves always equal when read.
    std::uint64_t first_half = 0;
    std::uint64_t second_half = 0;
    std::atomic<bool> torn{false};
    {
        std::vector<std::jthread> readers;
        for (int i = 0; i < 4; ++i)
            readers.emplace_back([&](std::stop_token stop) {
                // Overlapping shared holds: the lock is never free of readers for long.
                while (!stop.stop_requested()) {
                    const std::shared_lock shared(mutex);
                    if (first_half != second_half)
                        torn = true;
                }
            });
        std::vector<std::jthread> writers;
        for (int w = 0; w < 2; ++w)
            writers.emplace_back([&] {
                for (int i = 0; i < 500; ++i) {
                    const std::lock_guard exclusive(mutex);
                    ++first_half;
                    ++second_half;
                }
            });
        for (auto& writer : writers)
            writer.join();
    }
    EXPECT_EQ(first_half, 1000u);
    EXPECT_EQ(second_half, 1000u);
    EXPECT_FALSE(torn.load());
    EXPECT_EQ(mutex.waiting(), 0u);
}

} // namespace

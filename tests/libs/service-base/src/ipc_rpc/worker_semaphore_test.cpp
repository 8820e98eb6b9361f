// The executor pool's semaphore: tokens posted while a worker polls never
// wait for a worker that sleeps (tasks still run side by side, so one slow
// call cannot hold the others), no token is lost or taken twice when posts
// race with the poller's give-up, and the stop wakes every sleeper.
#include "ipc_rpc/impl/worker_semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using ipc_rpc::impl::worker_semaphore;
using namespace std::chrono_literals;

/// Workers that take tokens like the pool's: a worker that took one may
/// poll for the next. Each token becomes a "task" that holds its worker
/// until the test opens the gate, so the test sees how many run at once.
class worker_crew {
public:
    worker_crew(worker_semaphore& tokens, int count) : tokens_(tokens)
    {
        for (int i = 0; i < count; ++i)
            threads_.emplace_back([this] { work(); });
    }
    ~worker_crew()
    {
        stopping_ = true;
        open_gate();
        tokens_.release_all(static_cast<int64_t>(threads_.size()));
        for (auto& thread : threads_)
            thread.join();
    }

    /// Waits until `count` tasks have started, at most 20 s (a third of a sleeping
    /// worker's own time-out, so a missed wake-up shows).
    bool started_at_least(int count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return started_ >= count; });
    }
    /// Waits until `count` tasks have ended, at most 20 s.
    bool finished_at_least(int count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return finished_ >= count; });
    }
    void open_gate()
    {
        std::lock_guard lock(mutex_);
        gate_open_ = true;
        changed_.notify_all();
    }
    void close_gate()
    {
        std::lock_guard lock(mutex_);
        gate_open_ = false;
    }

private:
    void work()
    {
        bool ran = false;
        for (;;) {
            tokens_.acquire(ran);
            if (stopping_)
                return;
            std::unique_lock lock(mutex_);
            ++started_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return gate_open_; });
            ++finished_;
            changed_.notify_all();
            ran = true;
        }
    }

    worker_semaphore& tokens_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    int started_ = 0;
    int finished_ = 0;
    bool gate_open_ = false;
    std::vector<std::thread> threads_;
};

struct poll_window_case {
    std::string name;
    std::chrono::nanoseconds window;
};

void PrintTo(const poll_window_case& window_case, std::ostream* out)
{
    *out << window_case.name;
}

class worker_semaphore_window : public testing::TestWithParam<poll_window_case> {};

TEST_P(worker_semaphore_window, a_burst_posted_after_a_task_runs_on_as_many_workers)
{
    worker_semaphore tokens(GetParam().window);
    worker_crew crew(tokens, 4);
    // One task, ended: its worker now polls (or sleeps, without a window).
    tokens.release();
    ASSERT_TRUE(crew.started_at_least(1));
    crew.open_gate();
    ASSERT_TRUE(crew.finished_at_least(1));
    crew.close_gate();
    // Three tasks that hold their workers: each needs one of its own, the
    // poller takes one at most.
    for (int i = 0; i < 3; ++i)
        tokens.release();
    EXPECT_TRUE(crew.started_at_least(4));
    crew.open_gate();
    EXPECT_TRUE(crew.finished_at_least(4));
    EXPECT_EQ(tokens.available(), 0);
}

TEST_P(worker_semaphore_window, racing_posts_are_each_taken_once)
{
    worker_semaphore tokens(GetParam().window);
    constexpr int posters = 3;
    constexpr int posts_each = 3000;
    std::atomic<int> taken{0};
    std::atomic<bool> stopping{false};
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i)
        workers.emplace_back([&] {
            bool ran = false;
            for (;;) {
                tokens.acquire(ran);
                if (stopping)
                    return;
                ++taken;
                ran = true;
            }
        });
    std::vector<std::thread> senders;
    for (int i = 0; i < posters; ++i)
        senders.emplace_back([&, i] {
            for (int post = 0; post < posts_each; ++post) {
                tokens.release();
                // Bursts and pauses, so that posts meet a poller, a poller
                // that gives up, and sleepers.
                if ((post + i) % 64 == 0)
                    std::this_thread::sleep_for(100us);
            }
        });
    for (auto& sender : senders)
        sender.join();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (taken.load() < posters * posts_each && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(taken.load(), posters * posts_each);
    EXPECT_EQ(tokens.available(), 0);
    stopping = true;
    tokens.release_all(static_cast<int64_t>(workers.size()));
    for (auto& worker : workers)
        worker.join(); // every sleeper woke for the stop
}

// A bounded wait (an added worker of a growing pool) gives up at its limit
// with no token taken, takes one posted meanwhile, and leaves no token
// behind for the others to miss.
TEST_P(worker_semaphore_window, a_bounded_wait_gives_up_at_its_limit_or_takes_a_token)
{
    worker_semaphore tokens(GetParam().window);
    for (const bool polls : {false, true}) {
        SCOPED_TRACE(polls);
        EXPECT_FALSE(tokens.acquire_until(polls, std::chrono::steady_clock::now() + 20ms));
        EXPECT_EQ(tokens.available(), 0);
        tokens.release();
        EXPECT_TRUE(tokens.acquire_until(polls, std::chrono::steady_clock::now() + 20ms));
        std::thread poster([&] {
            std::this_thread::sleep_for(10ms);
            tokens.release();
        });
        EXPECT_TRUE(tokens.acquire_until(polls, std::chrono::steady_clock::now() + 1h));
        poster.join();
        EXPECT_EQ(tokens.available(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(windows, worker_semaphore_window,
                         testing::Values(poll_window_case{"no_poll", 0ns}, poll_window_case{"default", 50us},
                                         // A window that outlasts the test: the poller leaves it only with a token.
                                         poll_window_case{"endless", 1h}),
                         [](const auto& param_info) { return param_info.param.name; });

} // namespace

// The counting semaphore of the executor pool: an atomic count of posted
// tasks with futex waiting, that wakes a sleeping worker only when no
// worker is awake to take the task.
//
// A worker that has just run a task may poll for the next one a short,
// bounded while before it sleeps (a client's next call often follows the
// reply to its last within microseconds, and a sleep and its wake-up cost
// more than the poll). It does so only while the last post came within a
// poll window of the end of a task, and at most one worker polls at a time. A post while one
// polls makes no system call and wakes nobody: the poller takes the task,
// and wakes a sleeper when it finds more tasks than itself, so tasks still
// run side by side on different workers. A post with no poller wakes exactly
// one sleeper.
//
// Owned by the pool's shared state; release and acquire from any thread.
#pragma once

#include "ipc_rpc/linux/shm_control_page.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace ipc_rpc::impl {

class worker_semaphore {
public:
    /// How long a worker that ran a task polls before it sleeps.
    static constexpr std::chrono::microseconds default_poll_window{50};

    explicit worker_semaphore(std::chrono::nanoseconds poll_window = default_poll_window) noexcept
        : poll_window_(poll_window)
    {
    }
    worker_semaphore(const worker_semaphore&) = delete;
    worker_semaphore& operator=(const worker_semaphore&) = delete;

    /// One more token: wakes one sleeper unless a worker polls.
    void release() noexcept;
    /// `count` more tokens and every sleeper woken (the pool's stop).
    void release_all(int64_t count) noexcept;
    /// Takes a token, waiting as long as it takes. `polls`: the caller has
    /// just run a task and may poll before sleeping.
    void acquire(bool polls) noexcept;
    /// As acquire, but gives up at `limit`: false when no token was taken.
    bool acquire_until(bool polls, std::chrono::steady_clock::time_point limit) noexcept;

    /// Tokens not taken yet (for tests).
    int64_t available() const noexcept { return count_.load(std::memory_order_acquire); }

private:
    bool try_take() noexcept;
    /// The bounded poll; true when it took a token.
    bool poll_until(std::chrono::steady_clock::time_point deadline) noexcept;
    /// Gives the poller's place up; wakes sleepers for tokens posted meanwhile.
    void stop_polling(bool took) noexcept;
    bool sleep_until_taken(std::chrono::steady_clock::time_point limit) noexcept;

    const std::chrono::nanoseconds poll_window_;
    std::atomic<int64_t> count_{0};
    std::atomic<bool> polling_{false};
    std::atomic<bool> next_comes_soon_{true}; // the last post came within a window of a task's end
    std::atomic<std::chrono::steady_clock::rep> last_task_end_{0};
    wake_word wake_{0, 0};
};

} // namespace ipc_rpc::impl

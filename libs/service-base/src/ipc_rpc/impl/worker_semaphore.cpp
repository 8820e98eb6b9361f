// Token count, the one bounded poller, and futex sleep for the executor pool.
#include "ipc_rpc/impl/worker_semaphore.h"

#include "ipc_rpc/linux/futex_wake.h"

#include <algorithm>

namespace ipc_rpc::impl {
namespace {

/// A sleeping worker wakes at least this often; nothing depends on it.
constexpr std::chrono::seconds worker_sleep_slice{60};

/// Polls between two looks at the clock (a look costs some tens of ns). At
/// each look the poller also yields its CPU (see futex_wake::polls_per_yield):
/// the receive thread that posts the next task may be queued behind it.
constexpr int polls_per_clock_look = futex_wake::polls_per_yield;

} // namespace

void worker_semaphore::release() noexcept
{
    // Would a worker that polled since the last task ended have caught this
    // token? That decides whether the next one polls.
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    const std::chrono::steady_clock::duration gap(now - last_task_end_.load(std::memory_order_relaxed));
    next_comes_soon_.store(gap < poll_window_, std::memory_order_relaxed);
    count_.fetch_add(1, std::memory_order_seq_cst);
    // Sequentially consistent against the poller's withdrawal: either it
    // sees this token after it stopped polling, or this sees it still
    // polling and leaves the token to it.
    if (!polling_.load(std::memory_order_seq_cst))
        futex_wake::post(wake_);
}

void worker_semaphore::release_all(int64_t count) noexcept
{
    count_.fetch_add(count, std::memory_order_seq_cst);
    futex_wake::post_all(wake_);
}

bool worker_semaphore::try_take() noexcept
{
    int64_t available = count_.load(std::memory_order_acquire);
    while (available > 0) {
        if (count_.compare_exchange_weak(available, available - 1, std::memory_order_acq_rel))
            return true;
    }
    return false;
}

bool worker_semaphore::poll_until(std::chrono::steady_clock::time_point deadline) noexcept
{
    for (int poll = 1;; ++poll) {
        if (try_take())
            return true;
        futex_wake::relax();
        if (poll % polls_per_clock_look == 0) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            futex_wake::yield();
        }
    }
}

void worker_semaphore::stop_polling(bool took) noexcept
{
    polling_.store(false, std::memory_order_seq_cst);
    // Posts made while this worker polled woke nobody, and it takes at most
    // one of their tokens: every other one needs a worker of its own.
    const int64_t left = count_.load(std::memory_order_seq_cst);
    const int64_t for_others = took ? left : left - 1;
    if (for_others == 1)
        futex_wake::post(wake_);
    else if (for_others > 1)
        futex_wake::post_all(wake_);
}

bool worker_semaphore::sleep_until_taken(std::chrono::steady_clock::time_point limit) noexcept
{
    const bool bounded = limit != std::chrono::steady_clock::time_point::max();
    while (!try_take()) {
        std::chrono::nanoseconds slice = worker_sleep_slice;
        if (bounded) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= limit)
                return false;
            slice = std::min<std::chrono::nanoseconds>(slice, limit - now);
        }
        futex_wake::wait(wake_, slice, [this] { return available() > 0; }, 0);
    }
    return true;
}

void worker_semaphore::acquire(bool polls) noexcept
{
    (void)acquire_until(polls, std::chrono::steady_clock::time_point::max());
}

bool worker_semaphore::acquire_until(bool polls, std::chrono::steady_clock::time_point limit) noexcept
{
    if (!polls)
        return sleep_until_taken(limit);
    const auto start = std::chrono::steady_clock::now();
    last_task_end_.store(start.time_since_epoch().count(), std::memory_order_relaxed);
    // Polling pays only while tasks follow each other closely, so a pool
    // whose tasks come seldom (a user clicking through features) does not
    // burn a poll window on every one; one poller is enough.
    if (poll_window_.count() <= 0 || !next_comes_soon_.load(std::memory_order_relaxed) ||
        polling_.exchange(true, std::memory_order_seq_cst)) {
        return sleep_until_taken(limit);
    }
    const bool took = poll_until(std::min(start + poll_window_, limit));
    stop_polling(took);
    return took || sleep_until_taken(limit);
}

} // namespace ipc_rpc::impl

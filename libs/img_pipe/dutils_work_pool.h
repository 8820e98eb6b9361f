// The image worker pool: named worker threads taking work items from one
// FIFO queue. Created through create_work_pool or the process-wide shared
// slot ("dutils", as many workers as hardware threads, at most 16); owned by
// counted references; shut down by the release of the last one.
#pragma once

#include "img_pipe/worker_thread_pool.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace img_pipe {

struct pool_create_params {
    const char* name = nullptr; ///< thread-name prefix; null or empty: threads keep their names
    uint64_t thread_count = 0;  ///< 0 = automatic
    uint64_t max_threads = 0;   ///< cap of the automatic count; 0 = 16
    int32_t priority = 0;       ///< scheduling priority for every worker
    uint8_t set_priority = 0;   ///< apply priority once the workers run
};

namespace parallel_dutil {

class dutils_work_pool final : public worker_thread_pool {
public:
    explicit dutils_work_pool(const pool_create_params& params);
    ~dutils_work_pool() override;
    dutils_work_pool(const dutils_work_pool&) = delete;
    dutils_work_pool& operator=(const dutils_work_pool&) = delete;

    void add_ref() noexcept override;
    void release() noexcept override;
    bool submit(const work_item* items, uint64_t count) override;
    uint64_t thread_count() const noexcept override { return workers_.size(); }

    /// Gives every worker this priority under its current policy; a worker
    /// whose scheduling cannot be read or set keeps what it has.
    void set_priority(int32_t priority) noexcept;
    /// Threads named prefix + index are named with this ("dutils:").
    const std::string& name_prefix() const noexcept { return name_prefix_; }

private:
    void worker_main(std::stop_token stop, uint64_t index);
    /// Makes `count` items (or wake-ups) available and wakes sleeping workers.
    void post(int64_t count) noexcept;
    /// Takes one available item, if there is one.
    bool try_claim() noexcept;
    void wait_for_pending();
    bool take(work_item& item);
    void drain();

    std::atomic<int32_t> ref_count_{1};
    std::vector<std::jthread> workers_;
    std::mutex queue_mutex_;
    std::deque<work_item> queue_;
    bool stopping_ = false; // guarded by queue_mutex_
    /// Items available to take, plus the wake-ups given at shutdown. A plain
    /// count, not a semaphore: its try_acquire yields the processor a few
    /// times on each call, which turned the workers' short spin into
    /// thousands of sched_yield calls per idle moment.
    std::atomic<int64_t> pending_{0};
    std::string name_prefix_;
};

} // namespace parallel_dutil

/// Worker count of a pool: thread_count when given, else the hardware
/// threads capped by max_threads (or 16); never 0.
uint64_t pool_thread_count(const pool_create_params& params, uint64_t hardware_threads) noexcept;

/// Thread-name prefix: the first 13 characters of name and ":"; empty for no name.
std::string pool_name_prefix(const char* name);

/// A new pool with one reference owned by the caller.
work_pool_ref create_work_pool(const pool_create_params& params);

/// The process-wide pool, created on first use; serialised by a mutex.
work_pool_ref get_shared_work_pool();

/// Replaces the process-wide pool (null empties the slot; the old pool ends
/// when no state holds it any more). The producer calls it at module
/// teardown.
void set_shared_work_pool(work_pool_ref pool) noexcept;

} // namespace img_pipe

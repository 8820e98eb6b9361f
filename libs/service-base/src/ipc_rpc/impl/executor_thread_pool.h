// A fixed set of worker threads that run posted tasks in posting order (each
// task on whichever worker takes it, so tasks may run side by side). Stopping
// the pool lets the workers drain what was posted before the stop, then joins
// them; what is posted afterwards is accepted and never runs.
//
// The queue lives in a state object that the workers share, so a pool whose
// last owner lets go of it on one of its own workers (a task that held the
// last reference) detaches that worker instead of joining itself.
//
// Idle workers sleep on the pool's worker_semaphore: a post wakes exactly
// one of them, and none while a worker that just ran a task still polls for
// the next (a std::counting_semaphore of this library wakes every waiter,
// which then spin for the one token).
#pragma once

#include "ipc_rpc/executor_thread_pool_interface.h"
#include "ipc_rpc/impl/worker_semaphore.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace ipc_rpc::impl {

class executor_thread_pool final : public executor_thread_pool_interface {
public:
    executor_thread_pool(std::string prefix, std::size_t count);
    ~executor_thread_pool() override;
    executor_thread_pool(const executor_thread_pool&) = delete;
    executor_thread_pool& operator=(const executor_thread_pool&) = delete;

    bool post(std::function<void()> task) override;
    /// Runs every task posted so far, then joins the workers. Final.
    void stop();

private:
    struct shared_state {
        std::deque<std::function<void()>> tasks;
        std::mutex mutex;
        worker_semaphore posted; // one token per posted task (and per worker at stop)
        std::string prefix;
    };

    static void worker_main(std::stop_token stop, const std::shared_ptr<shared_state>& state, std::size_t index);
    /// Takes the oldest task and runs it; false when the queue was empty.
    static bool run_one(shared_state& state);

    std::shared_ptr<shared_state> state_;
    std::vector<std::jthread> workers_;
};

} // namespace ipc_rpc::impl

// Worker threads that run posted tasks in posting order (each task on
// whichever worker takes it, so tasks may run side by side). Stopping the
// pool lets the workers drain what was posted before the stop, then joins
// them; what is posted afterwards is accepted and never runs.
//
// A pool may grow: `count` workers always run, and a post that finds every
// worker busy with a task (or already claimed by a queued one) adds a worker,
// up to `max_count`. An added worker ends once it has found no task for
// `idle_end`, so the pool shrinks back to `count` when the rush is over. The
// service relies on this: a call that waits long (on a camera, say) holds a
// thread, and the calls of other users must still find one.
//
// The bound keeps room for users who hold no running task, as the service's
// other shared bounds do: a task posted with post_first (the first of a user
// with none running) goes before every queued task and adds a worker when
// none is free, even at `max_count`, while the workers are fewer than
// `max_count` plus the first tasks queued or running; an added worker that
// finishes a task while they are more ends at once. Each user has at most
// one such task at a time (user_run_slots), and the users who can post are
// bounded by the service's connections, so the workers stay at most
// `max_count` plus one per user with a first task under way, whatever the
// others hold.
//
// The queue and the workers live in a state object that the workers share, so
// a pool whose last owner lets go of it on one of its own workers (a task that
// held the last reference) detaches that worker instead of joining itself.
// Workers that ended are joined by the next post that adds one, or by the stop.
//
// Idle workers sleep on the pool's worker_semaphore: a post wakes exactly
// one of them, and none while a worker that just ran a task still polls for
// the next (a std::counting_semaphore of this library wakes every waiter,
// which then spin for the one token).
#pragma once

#include "ipc_rpc/executor_thread_pool_interface.h"
#include "ipc_rpc/impl/worker_semaphore.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace ipc_rpc::impl {

class executor_thread_pool final : public executor_thread_pool_interface {
public:
    static constexpr std::chrono::milliseconds default_idle_end{5000};

    /// `count` workers that always run; up to `max_count` (at least `count`)
    /// while tasks wait for a worker.
    executor_thread_pool(std::string prefix, std::size_t count, std::size_t max_count = 0,
                         std::chrono::milliseconds idle_end = default_idle_end);
    ~executor_thread_pool() override;
    executor_thread_pool(const executor_thread_pool&) = delete;
    executor_thread_pool& operator=(const executor_thread_pool&) = delete;

    bool post(std::function<void()> task) override;
    bool post_first(std::function<void()> task) override;
    /// Runs every task posted so far, then joins the workers. Final.
    void stop();

    /// Workers running now (those that always run and those added).
    std::size_t workers() const;

private:
    struct worker {
        std::jthread thread;
        std::size_t index = 0; // its name's number
        bool ended = false;    // an added worker that found no task for idle_end
    };
    struct queued_task {
        std::function<void()> run;
        bool first = false; // posted with post_first
    };
    struct shared_state {
        std::deque<queued_task> tasks;
        mutable std::mutex mutex;
        worker_semaphore posted; // one token per posted task (and per worker at stop)
        std::string prefix;
        std::size_t fixed = 0;
        std::size_t max = 0;
        std::chrono::milliseconds idle_end{0};
        std::list<worker> workers;  // under mutex
        std::size_t live = 0;       // workers not ended, under mutex
        std::atomic<std::size_t> busy{0}; // workers inside a task
        std::size_t firsts = 0;     // first tasks queued or running, under mutex
        bool stopping = false;      // under mutex
    };

    /// Under the state's mutex: starts a worker named by `index`; false
    /// (logged) when the system has no thread for an added one.
    static bool add_worker(const std::shared_ptr<shared_state>& state, std::size_t index, bool fixed);
    /// Queues `task` (at the front when `first`) and adds a worker when
    /// every one is taken: below the bound, or at any number when `first`.
    bool queue(std::function<void()> task, bool first);
    static void worker_main(std::stop_token stop, const std::shared_ptr<shared_state>& state, worker* self,
                            std::size_t index, bool fixed);
    /// Takes the oldest task and runs it; false when the queue was empty.
    static bool run_one(shared_state& state);
    /// An added worker that found no task: true when it has ended (it is
    /// then no longer counted and must return at once).
    static bool end_if_idle(shared_state& state, worker* self);
    /// An added worker that ran a task: true when it has ended because the
    /// workers are more than the bound and the first tasks under way.
    static bool end_if_surplus(shared_state& state, worker* self);

    std::shared_ptr<shared_state> state_;
};

} // namespace ipc_rpc::impl

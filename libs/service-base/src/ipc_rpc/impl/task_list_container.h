// The queue of one connection's complete calls, shared by its callee and by
// every executor job posted for them. Tasks start in arrival order. The
// executor pool is shared by every connection, so one connection runs at most
// `running_limit` tasks at once, and a job that ran one of its tasks goes to
// the back of the pool's queue before it runs the next: a client with many
// calls queued takes its turn with the others instead of taking every
// thread. Its queue holds at most `queued_limit` tasks; push waits for room
// (the receive thread then stops taking that connection's packets).
//
// While the list is paused (its connection's replies wait for the peer) no
// task starts; the queue fills and the receive thread stops taking packets.
//
// A list of the service also takes its user's share of the pool
// (user_run_slots) for each task it runs: a job that finds the share taken
// is parked there, on no thread, until another task of the user ends.
//
// Closing waits for the tasks that are running and keeps every queued one
// from ever running; its jobs parked for the user's share go at once.
#pragma once

#include "ipc_rpc/executor_thread_pool_interface.h"
#include "ipc_rpc/impl/user_run_slots.h"

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace ipc_rpc {
class rpc_connection_client;
}

namespace ipc_rpc::impl {

class task_list_container : public std::enable_shared_from_this<task_list_container> {
public:
    using task = std::function<void(const std::shared_ptr<rpc_connection_client>&)>;

    /// `on_full` is told the number of queued tasks when the queue becomes
    /// full (again only after it has drained to half).
    task_list_container(std::shared_ptr<executor_thread_pool_interface> executor, std::size_t queued_limit,
                        std::size_t running_limit, std::function<void(std::size_t)> on_full = {});
    /// Set once, before the first push: the share of the pool of user `uid`.
    void set_user_share(std::shared_ptr<user_run_slots> slots, uid_t uid)
    {
        slots_ = std::move(slots);
        uid_ = uid;
    }

    /// Queues a task that runs with `connection` (which the executor job
    /// holds meanwhile). Waits while the queue is full; false (nothing
    /// queued) once the list is closed. Always held by a shared pointer.
    bool push(task work, std::shared_ptr<rpc_connection_client> connection);
    /// Final for the queue: queued tasks never run and a waiting push
    /// returns; does not wait for running tasks.
    void close_queue();
    /// close_queue, then returns once no task of this list runs any more.
    /// Must not be called from one of its own tasks.
    void close();
    /// No queued task starts until resume; running ones go on.
    void pause();
    /// Starts queued tasks again; their executor jobs hold `connection`
    /// (taken on the executor: whoever resumes never holds the last
    /// reference to it).
    void resume(std::weak_ptr<rpc_connection_client> connection);
    bool closed() const;
    std::size_t queued() const;
    /// Open, not paused and nothing queued: a call may run at once elsewhere
    /// without overtaking one that arrived before it.
    bool idle() const;

private:
    /// One executor job: takes the user's share (or parks), runs the oldest
    /// task, then posts the next job.
    void run_next(std::shared_ptr<rpc_connection_client> connection, bool share_held = false);
    /// Posts a job that runs the next task.
    void post_job(std::shared_ptr<rpc_connection_client> connection, bool share_held = false);
    /// Once closed: drops the jobs parked for the user's share, and the
    /// connection they hold with them.
    void withdraw_parked();

    std::shared_ptr<executor_thread_pool_interface> executor_;
    const std::size_t queued_limit_;
    const std::size_t running_limit_;
    mutable std::mutex mutex_;
    std::condition_variable room_;
    std::deque<task> queue_;
    std::size_t jobs_ = 0; // executor jobs of this list posted or running
    bool closed_ = false;
    bool paused_ = false;
    bool full_logged_ = false;
    std::function<void(std::size_t)> on_full_;
    mutable std::shared_mutex running_;
    std::shared_ptr<user_run_slots> slots_;
    uid_t uid_ = 0;
};

} // namespace ipc_rpc::impl

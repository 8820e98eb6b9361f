// The queue of one connection's complete calls, shared by its callee and by
// every executor job posted for them. Tasks start in arrival order; several
// may run at once on different executor threads. Closing waits for the tasks
// that are running and keeps every queued one from ever running.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace ipc_rpc {
class rpc_connection_client;
}

namespace ipc_rpc::impl {

class task_list_container {
public:
    using task = std::function<void(const std::shared_ptr<rpc_connection_client>&)>;

    void push(task work);
    /// Runs the oldest queued task with the connection unless the list is
    /// closed; nothing when the queue is empty.
    void run_one(const std::shared_ptr<rpc_connection_client>& connection);
    /// Final; returns once no task of this list runs any more. Must not be
    /// called from one of its own tasks.
    void close();
    bool closed() const;

private:
    mutable std::mutex mutex_;
    std::deque<task> queue_;
    mutable std::shared_mutex running_;
    bool closed_ = false; // written under the exclusive lock of running_
};

} // namespace ipc_rpc::impl

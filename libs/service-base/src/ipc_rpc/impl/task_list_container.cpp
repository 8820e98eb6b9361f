// Per-connection task queue with a close that waits for running tasks.
#include "ipc_rpc/impl/task_list_container.h"

namespace ipc_rpc::impl {

void task_list_container::push(task work)
{
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
}

void task_list_container::run_one(const std::shared_ptr<rpc_connection_client>& connection)
{
    task work;
    {
        std::lock_guard lock(mutex_);
        if (queue_.empty())
            return;
        work = std::move(queue_.front());
        queue_.pop_front();
    }
    {
        std::shared_lock running(running_);
        if (!closed_)
            work(connection);
    }
}

void task_list_container::close()
{
    std::unique_lock running(running_);
    closed_ = true;
}

bool task_list_container::closed() const
{
    std::shared_lock running(running_);
    return closed_;
}

} // namespace ipc_rpc::impl

// An executor that only queues: the test decides when posted tasks run, on
// its own thread, so the order of events is fixed.
#pragma once

#include "ipc_rpc/executor_thread_pool_interface.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace ipc_rpc_test {

class manual_executor final : public ipc_rpc::executor_thread_pool_interface {
public:
    bool post(std::function<void()> task) override
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        return true;
    }
    /// Runs what is queued, including what those tasks post; the number run.
    std::size_t run_all()
    {
        std::size_t count = 0;
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(mutex_);
                if (tasks_.empty())
                    return count;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
            ++count;
        }
    }
    std::size_t queued() const
    {
        std::lock_guard lock(mutex_);
        return tasks_.size();
    }

private:
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
};

} // namespace ipc_rpc_test

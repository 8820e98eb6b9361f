// An executor for registry tests: one worker thread that runs posted tasks
// only while the test keeps its gate open, so a test decides exactly what is
// still waiting when a notification or a release arrives. Every wait is
// bounded.
#pragma once

#include "ipc_rpc/executor_thread_pool_interface.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace registry_test {

class gated_executor final : public ipc_rpc::executor_thread_pool_interface {
public:
    gated_executor()
        : worker_([this](std::stop_token stop) { run(stop); })
    {
    }
    ~gated_executor() override
    {
        worker_.request_stop();
        changed_.notify_all();
    }

    bool post(std::function<void()> task) override
    {
        std::lock_guard lock(mutex_);
        if (refuse_next_) {
            refuse_next_ = false;
            return false;
        }
        tasks_.push_back(std::move(task));
        ++posted_;
        changed_.notify_all();
        return true;
    }

    void open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void close()
    {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void refuse_next_post()
    {
        std::lock_guard lock(mutex_);
        refuse_next_ = true;
    }
    int posted()
    {
        std::lock_guard lock(mutex_);
        return posted_;
    }
    std::size_t waiting()
    {
        std::lock_guard lock(mutex_);
        return tasks_.size();
    }
    /// Until no task waits or runs (true), or two seconds passed.
    bool wait_idle()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(2), [this] { return tasks_.empty() && !running_; });
    }

private:
    void run(std::stop_token stop)
    {
        std::unique_lock lock(mutex_);
        while (!stop.stop_requested()) {
            changed_.wait_for(lock, std::chrono::milliseconds(50),
                              [&] { return stop.stop_requested() || (open_ && !tasks_.empty()); });
            if (stop.stop_requested() || !open_ || tasks_.empty())
                continue;
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            running_ = true;
            lock.unlock();
            task();
            task = nullptr;
            lock.lock();
            running_ = false;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> tasks_;
    bool open_ = false;
    bool running_ = false;
    bool refuse_next_ = false;
    int posted_ = 0;
    std::jthread worker_;
};

} // namespace registry_test

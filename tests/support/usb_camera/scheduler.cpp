// The camera scheduler's thread: sleeps until the next task is due (or until a
// new one arrives), so an idle testbed uses no CPU.
#include "usb_camera/scheduler.h"

#include <pthread.h>

namespace usb_camera {

scheduler::scheduler(std::recursive_mutex& lock)
    : lock_(lock), thread_([this](std::stop_token stop) { run(stop); })
{
}

scheduler::~scheduler()
{
    thread_.request_stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void scheduler::at(clock::time_point when, const void* owner, std::function<void()> task)
{
    tasks_.emplace(when, entry{owner, std::move(task)});
    wake_.notify_all();
}

void scheduler::cancel(const void* owner)
{
    std::erase_if(tasks_, [owner](const auto& item) { return item.second.owner == owner; });
}

void scheduler::run(std::stop_token stop)
{
    pthread_setname_np(pthread_self(), "emu-cam-sched");
    std::unique_lock guard(lock_);
    while (!stop.stop_requested()) {
        if (tasks_.empty()) {
            wake_.wait(guard, stop, [this] { return !tasks_.empty(); });
            continue;
        }
        const auto due = tasks_.begin()->first;
        if (clock::now() < due) {
            wake_.wait_until(guard, stop, due, [this, due] { return tasks_.empty() || tasks_.begin()->first < due; });
            continue;
        }
        auto task = std::move(tasks_.begin()->second.task);
        tasks_.erase(tasks_.begin());
        try {
            task();
        } catch (...) {
            // A failing task must not end the thread that serves every camera.
        }
    }
}

} // namespace usb_camera

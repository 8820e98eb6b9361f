// The request-driven worker thread with coalescing requests.
#include "gds_helper/thread_notify_func.h"

#include "gds_helper/thread_name.h"

#include <utility>

namespace gds_helper {

thread_notify_func::thread_notify_func(std::function<void()> pass) : pass_(std::move(pass)) {}

thread_notify_func::~thread_notify_func()
{
    stop();
}

void thread_notify_func::start(std::string name)
{
    {
        std::lock_guard lock(mutex_);
        paused_ = false;
    }
    if (thread_.joinable())
        wake_.notify_one();
    else
        thread_ = std::jthread([this, name = std::move(name)](const std::stop_token& stop) { run(stop, name); });
}

void thread_notify_func::pause()
{
    std::lock_guard lock(mutex_);
    paused_ = true;
}

void thread_notify_func::stop()
{
    if (!thread_.joinable())
        return;
    thread_.request_stop();
    thread_.join();
    thread_ = std::jthread();
}

void thread_notify_func::request()
{
    {
        std::lock_guard lock(mutex_);
        pending_ = true;
    }
    wake_.notify_one();
}

void thread_notify_func::run(const std::stop_token& stop, const std::string& name)
{
    // Linux refuses names above 15 characters; the thread then keeps the
    // name it inherited, which is harmless.
    set_thread_name(name);
    while (!stop.stop_requested()) {
        {
            std::unique_lock lock(mutex_);
            if (!wake_.wait(lock, stop, [this] { return pending_ && !paused_; }))
                return;
            if (stop.stop_requested())
                return;
            pending_ = false;
        }
        pass_();
    }
}

} // namespace gds_helper

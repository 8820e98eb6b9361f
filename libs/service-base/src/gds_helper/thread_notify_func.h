// A worker thread that runs one pass of work on request. Requests coalesce:
// any number of them made while a pass runs, or while passes may not start
// (no thread runs, or it is paused), lead to exactly one further pass. A
// stop request wakes a waiting thread, which then ends without a pass. A
// pause returns at once, whatever a pass under way waits for: that pass
// runs on, and no other starts until the next start.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace gds_helper {

class thread_notify_func {
public:
    explicit thread_notify_func(std::function<void()> pass);
    /// Stops and joins the thread.
    ~thread_notify_func();
    thread_notify_func(const thread_notify_func&) = delete;
    thread_notify_func& operator=(const thread_notify_func&) = delete;

    /// Lets passes start: starts the thread when none runs (under `name`),
    /// or lets a paused one go on.
    void start(std::string name);
    /// No pass starts until the next start; never waits.
    void pause();
    /// Asks the thread to stop and joins it; nothing when none runs.
    void stop();
    /// Asks for one pass.
    void request();
    bool running() const noexcept { return thread_.joinable(); }

private:
    void run(const std::stop_token& stop, const std::string& name);

    std::function<void()> pass_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    bool pending_ = false; // guarded by mutex_
    bool paused_ = false;  // guarded by mutex_
    std::jthread thread_;
};

} // namespace gds_helper

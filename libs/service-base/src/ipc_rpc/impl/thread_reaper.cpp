// Counting, adopting and joining receive threads.
#include "ipc_rpc/impl/thread_reaper.h"

#include <algorithm>
#include <iterator>

namespace ipc_rpc::impl {

thread_reaper::~thread_reaper()
{
    (void)wait_all(std::chrono::milliseconds(0));
}

std::shared_ptr<thread_reaper::ticket> thread_reaper::enter()
{
    auto counted = std::make_shared<ticket>();
    std::lock_guard lock(mutex_);
    ++running_;
    return counted;
}

void thread_reaper::leave(ticket& ended) noexcept
{
    std::lock_guard lock(mutex_);
    ended.ended.store(true, std::memory_order_release);
    --running_;
    left_.notify_all();
}

bool thread_reaper::adopt(std::jthread& thread, std::shared_ptr<ticket> ended)
{
    std::vector<adopted> done;
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return false;
        const auto still_running = std::partition(adopted_.begin(), adopted_.end(), [](const adopted& each) {
            return !each.ended->ended.load(std::memory_order_acquire);
        });
        done.assign(std::make_move_iterator(still_running), std::make_move_iterator(adopted_.end()));
        adopted_.erase(still_running, adopted_.end());
        adopted_.push_back({std::move(thread), std::move(ended)});
    }
    finish(done);
    return true;
}

bool thread_reaper::wait_all(std::chrono::milliseconds limit)
{
    std::vector<adopted> all;
    bool in_time = false;
    {
        std::unique_lock lock(mutex_);
        in_time = left_.wait_for(lock, limit, [this] { return running_ == 0; });
        closed_ = true;
        all.swap(adopted_);
    }
    finish(all);
    return in_time;
}

std::size_t thread_reaper::running() const
{
    std::lock_guard lock(mutex_);
    return running_;
}

void thread_reaper::finish(std::vector<adopted>& threads) noexcept
{
    for (adopted& each : threads) {
        // A thread that has left only returns from its function: the join
        // is immediate. One that has not may still run a teardown without
        // bound, which no stop waits for. (The last reference to the reaper
        // may go with an adopted thread's own function.)
        if (each.ended->ended.load(std::memory_order_acquire) && each.thread.get_id() != std::this_thread::get_id())
            each.thread.join();
        else
            each.thread.detach();
    }
}

} // namespace ipc_rpc::impl

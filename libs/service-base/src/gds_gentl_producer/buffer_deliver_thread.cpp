// The delivery thread's queue, flush latch and stop.
#include "gds_gentl_producer/buffer_deliver_thread.h"

#include "gds_helper/thread_name.h"

#include <utility>

namespace gds_producer {

// Lives on the thread's own stack, one per started thread, so a stop meant for an earlier thread
// cannot end its successor.
struct buffer_deliver_thread::loop_state {
    bool stopped = false; // guarded by queue_mutex_
};

buffer_deliver_thread::buffer_deliver_thread(callback deliver) : deliver_(std::move(deliver)) {}

buffer_deliver_thread::~buffer_deliver_thread()
{
    (void)stop();
}

void buffer_deliver_thread::start()
{
    // Held for the whole call, as in push, flush and stop, so the thread cannot be replaced or
    // joined while another call relies on it.
    std::lock_guard control(control_mutex_);
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
    thread_ = std::jthread([this](std::stop_token stop) {
        // Declared outside run so that it outlives the stop callback, which refers to it and is
        // destroyed when run returns.
        loop_state state;
        run(std::move(stop), state);
    });
}

void buffer_deliver_thread::run(std::stop_token stop, loop_state& state)
{
    gds_helper::set_thread_name("gds-buf-deliver");
    // Runs on the thread that requests the stop. The flag is set under the mutex before the
    // release, so the wake-up finds it set.
    const std::stop_callback wake_on_stop(stop, [this, &state] {
        {
            std::lock_guard lock(queue_mutex_);
            state.stopped = true;
        }
        wake_.release();
    });
    for (;;) {
        // One token is not one entry: displaced and flushed entries leave their tokens behind,
        // which is why an empty queue below just loops.
        wake_.acquire();
        std::unique_lock lock(queue_mutex_);
        if (state.stopped)
            return;
        // Reaching this point means no delivery is in progress, which is what the flush waits for.
        if (pending_flush_) {
            std::shared_ptr<std::latch> flush = std::exchange(pending_flush_, nullptr);
            lock.unlock();
            flush->count_down();
            continue;
        }
        if (queue_.empty())
            continue;
        const buffer_object oldest = queue_.back();
        queue_.pop_back();
        // Unlocked before the callback, so a slow delivery does not block push.
        lock.unlock();
        deliver_(oldest);
    }
}

bool buffer_deliver_thread::running() const
{
    std::lock_guard control(control_mutex_);
    return thread_.joinable();
}

buffer_deliver_thread::push_result buffer_deliver_thread::push(buffer_object entry, std::size_t limit)
{
    std::lock_guard control(control_mutex_);
    if (!thread_.joinable())
        return {false, entry};
    push_result result{true, nullptr};
    {
        std::lock_guard lock(queue_mutex_);
        queue_.push_front(entry);
        // With a limit of 0 the pushed entry itself is displaced at once.
        if (queue_.size() > limit) {
            result.displaced = queue_.back();
            queue_.pop_back();
        }
    }
    wake_.release();
    return result;
}

std::vector<buffer_object> buffer_deliver_thread::take_queue_locked()
{
    std::vector<buffer_object> taken(queue_.begin(), queue_.end());
    queue_.clear();
    return taken;
}

std::vector<buffer_object> buffer_deliver_thread::flush()
{
    std::lock_guard control(control_mutex_);
    if (!thread_.joinable())
        return {};
    // Counts two arrivals, the caller's and the delivery thread's. It is shared so that it lives
    // until the later of the two lets go.
    const auto flushed = std::make_shared<std::latch>(2);
    std::vector<buffer_object> taken;
    {
        std::lock_guard lock(queue_mutex_);
        pending_flush_ = flushed;
        taken = take_queue_locked();
    }
    wake_.release();
    // Returns once the thread has finished the entry it was delivering.
    flushed->arrive_and_wait();
    return taken;
}

std::vector<buffer_object> buffer_deliver_thread::stop()
{
    std::lock_guard control(control_mutex_);
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
    thread_ = std::jthread();
    std::lock_guard lock(queue_mutex_);
    // A flush never outlives its call, so nothing can still wait on this.
    pending_flush_ = nullptr;
    return take_queue_locked();
}

} // namespace gds_producer

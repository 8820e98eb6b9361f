// The queue between whoever raises a camera's events and its listeners, and
// the thread that empties it.
#include "gds_service/device_event_delivery.h"

#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"
#include "gds_helper/thread_name.h"
#include "gds_service/log_channel.h"

#include <string>
#include <system_error>
#include <utility>

namespace gds_service {

// Carries events from the threads that raise them to the listeners through one queue guarded by
// mutex_. post() appends, trims the queue to its bounds and wakes the delivery thread or starts
// it; that thread takes the whole queue as a batch and calls the listeners without the lock, so a
// slow listener does not block post(). Events dropped or handed over are added to delivered_,
// which wait_delivered() compares with posted_.
device_event_delivery::~device_event_delivery()
{
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

void device_event_delivery::post(gds_ipc_interface::device_event_entry entry)
{
    auto shared = std::make_shared<const gds_ipc_interface::device_event_entry>(std::move(entry));
    std::size_t dropped = 0;
    bool dropped_for_bytes = false;
    bool delivering = false;
    std::string no_thread;
    {
        std::lock_guard lock(mutex_);
        // With 1024 waiting, 512 go and the new event makes 513, so a steady flood does not drop
        // on each post.
        if (pending_.size() == max_pending)
            for (; dropped < dropped_at_once; ++dropped)
                drop_oldest_pending();
        pending_bytes_ += queued_bytes(*shared);
        pending_.push_back(std::move(shared));
        ++posted_;
        // Stopping at one event keeps the newest even if it exceeds the byte limit alone.
        for (; pending_bytes_ > max_pending_bytes && pending_.size() > 1; ++dropped) {
            drop_oldest_pending();
            dropped_for_bytes = true;
        }
        if (thread_.joinable()) {
            wake_.notify_one();
            delivering = true;
        } else {
            try {
                // Started under the lock, so two raising threads cannot both start one. If this
                // throws, thread_ stays not joinable and the next post tries again.
                thread_ = std::jthread([this](std::stop_token stop) { deliver(std::move(stop)); });
                delivering = true;
            } catch (const std::system_error& error) {
                no_thread = error.what();
            }
        }
    }
    // Logged outside the queue's lock: the raising thread may be the USB event thread.
    // Each bound under a limit of its own: a flood of small events does not hide large ones.
    if (dropped != 0)
        GDS_LOG_LIMITED_PER(dropped_for_bytes ? 1 : 0, 2, gds_helper::log::level::warn, log_channel,
                            "A camera's device objects took its events slower than they came: the oldest {} went.",
                            dropped);
    if (delivering)
        return;
    GDS_LOG_LIMITED(gds_helper::log::level::warn, log_channel,
                    "No thread for a camera's events ({}); handing them over on the raising thread.", no_thread);
    // Without its thread, as late as possible: the caller's own.
    hand_over_pending();
}

void device_event_delivery::drop_oldest_pending()
{
    pending_bytes_ -= queued_bytes(*pending_.front());
    pending_.pop_front();
    // Waiters are not notified here; the event that caused the drop is still to be handed over,
    // and that wakes them.
    ++delivered_;
}

std::deque<device_event_delivery::shared_event> device_event_delivery::take_pending()
{
    pending_bytes_ = 0;
    return std::exchange(pending_, {});
}

void device_event_delivery::hand_over_pending()
{
    std::deque<shared_event> batch;
    {
        std::lock_guard lock(mutex_);
        batch = take_pending();
    }
    // An empty stop token never reports a stop, so the whole batch is handed over.
    hand_over(batch, {});
}

void device_event_delivery::hand_over(const std::deque<shared_event>& batch, const std::stop_token& stop)
{
    for (const shared_event& event : batch) {
        if (stop.stop_requested())
            break; // the rest count as dropped
        listeners_.notify(event);
    }
    {
        std::lock_guard lock(mutex_);
        delivered_ += batch.size();
    }
    delivered_changed_.notify_all();
}

void device_event_delivery::wait_delivered()
{
    std::unique_lock lock(mutex_);
    // The target is fixed at the call: if 7 were posted, events 8 and later do not prolong the
    // wait.
    const std::uint64_t target = posted_;
    delivered_changed_.wait(lock, [&] { return delivered_ >= target || !thread_.joinable(); });
}

void device_event_delivery::deliver(std::stop_token stop)
{
    gds_helper::set_thread_name("dev-events");
    for (;;) {
        std::deque<shared_event> batch;
        {
            std::unique_lock lock(mutex_);
            // False means a stop with nothing queued. If events are waiting at a stop, the batch
            // is still taken, and hand_over() skips it.
            if (!wake_.wait(lock, stop, [this] { return !pending_.empty(); }))
                return;
            batch = take_pending();
        }
        hand_over(batch, stop);
    }
}

} // namespace gds_service

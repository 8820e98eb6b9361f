// A camera's events on their way to its device-event listeners, one per
// object a client opened on the camera. Whoever raises an event (the USB
// event thread, a software property's pass) only queues it; a thread of the
// camera's own, made at its first event, hands each queued event to every
// listener. Handing an event over takes time in proportion to the objects
// opened on the camera, which clients choose (a user may hold some thousand
// device objects), so it never runs on the USB event thread, which completes
// the transfers of every camera, nor on the thread of an automatic. An
// event's bytes are shared by every listener: one copy however many objects.
//
// Events wait in the order raised; when an event makes the queue longer than
// `max_pending`, its oldest `dropped_at_once` go (each listener's own queue
// keeps the same bound), and while the waiting events count more than
// `max_pending_bytes` (a camera's event may carry 64 KiB) the oldest go one
// by one, the newest always kept. The listeners are called one event at a
// time, in the order raised, from the delivery thread only.
#pragma once

#include "gds_service/listener_list.h"
#include "gds_shared/gds_ipc_interface/service_records.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace gds_service {

class device_event_delivery {
public:
    using shared_event = std::shared_ptr<const gds_ipc_interface::device_event_entry>;
    using listener_list = basic_listener_list<shared_event>;

    static constexpr std::size_t max_pending = 1024;
    static constexpr std::size_t dropped_at_once = 512;
    static constexpr std::size_t max_pending_bytes = 1024 * 1024;

    /// What one waiting event counts against a queue's bytes: its record and its packet.
    static std::size_t queued_bytes(const gds_ipc_interface::device_event_entry& entry) noexcept
    {
        return sizeof entry + entry.data.size();
    }

    device_event_delivery() = default;
    /// Stops the delivery thread: events still queued are not handed over.
    /// Never destroyed from a listener (the thread joins itself otherwise).
    ~device_event_delivery();
    device_event_delivery(const device_event_delivery&) = delete;
    device_event_delivery& operator=(const device_event_delivery&) = delete;

    /// Queues the event for every listener; returns at once.
    void post(gds_ipc_interface::device_event_entry entry);

    listener_list& listeners() noexcept { return listeners_; }

    /// Until every event posted before the call has been handed to the
    /// listeners, or dropped (for tests).
    void wait_delivered();

private:
    void deliver(std::stop_token stop);
    /// Under mutex_: the oldest waiting event goes, counted as delivered.
    void drop_oldest_pending();
    /// Under mutex_: every waiting event, handed to the caller.
    std::deque<shared_event> take_pending();
    /// Hands every queued event over on the calling thread (when no thread could be made).
    void hand_over_pending();
    /// Hands `batch` to the listeners in order until `stop` is asked, and
    /// counts all of it as delivered.
    void hand_over(const std::deque<shared_event>& batch, const std::stop_token& stop);

    listener_list listeners_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::condition_variable delivered_changed_;
    std::deque<shared_event> pending_;
    std::size_t pending_bytes_ = 0; // queued_bytes of pending_
    std::uint64_t posted_ = 0;    // events queued so far
    std::uint64_t delivered_ = 0; // of them, handed over or dropped
    std::jthread thread_;         // last: stopped before the rest goes
};

} // namespace gds_service

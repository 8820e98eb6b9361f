// The thread "gds-buf-deliver" that delivers frames away from the thread that
// received them: a short queue, newest first, from which the thread takes the
// oldest entry; a push beyond the limit displaces the oldest waiting entry, so
// a slow delivery costs old frames, never the receiver's time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <latch>
#include <list>
#include <memory>
#include <mutex>
#include <semaphore>
#include <stop_token>
#include <thread>
#include <vector>

namespace gds_producer {

/// The pointer that names a buffer on its way through the transport and the
/// delivery queue: a consumer buffer or an internal buffer record.
using buffer_object = void*;

/// Owned by its data stream, which stops it before it releases what the
/// callback touches. start, push, flush and stop may be called from any
/// thread but never from the callback; the callback runs on the thread only.
class buffer_deliver_thread {
public:
    using callback = std::function<void(const buffer_object&)>;

    struct push_result {
        /// False: the thread does not run and `displaced` is the pushed entry.
        bool running = false;
        /// The entry that left the queue unprocessed, or null.
        buffer_object displaced = nullptr;
    };

    explicit buffer_deliver_thread(callback deliver);
    ~buffer_deliver_thread();
    buffer_deliver_thread(const buffer_deliver_thread&) = delete;
    buffer_deliver_thread& operator=(const buffer_deliver_thread&) = delete;

    /// A new thread in place of a running one (which is stopped and joined).
    void start();
    /// Queues `entry` at the front; beyond `limit` entries the oldest leaves.
    push_result push(buffer_object entry, std::size_t limit);
    /// Takes every waiting entry out (newest first) and waits until the
    /// thread has finished the entry it was delivering; the thread runs on.
    std::vector<buffer_object> flush();
    /// Stops and joins the thread; returns the entries that still waited.
    std::vector<buffer_object> stop();
    bool running() const;

private:
    struct loop_state;
    void run(std::stop_token stop, loop_state& state);
    std::vector<buffer_object> take_queue_locked();

    const callback deliver_;
    mutable std::mutex control_mutex_;
    std::counting_semaphore<> wake_{0};
    std::mutex queue_mutex_;
    std::shared_ptr<std::latch> pending_flush_; // guarded by queue_mutex_
    std::list<buffer_object> queue_;            // guarded by queue_mutex_; newest first
    std::jthread thread_;                       // guarded by control_mutex_
};

} // namespace gds_producer

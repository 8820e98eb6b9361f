// The thread "u3v-frame-hand" that takes a data stream's finished frames off
// the libusb event thread: the event thread only reaps transfers, finishes
// frame slots and pushes each finished frame here; delivery to the consumer
// (its new-buffer event), the image pipeline and the refill after a frame run
// on this thread, in the order the frames finished. No frame is dropped here:
// each one holds a buffer, so the queue never holds more frames than the
// stream has buffers in flight.
//
// Owned by its data stream, which outlives the handler's targets and counts
// the frames in hand itself (to wait until each is handled); the destructor
// stops and joins the thread after it handled what was pushed.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

#include "u3v_device/stream_channel_records.h"

namespace u3vdrv::gentl {

struct finished_frame {
    impl::stream_channel_buffer buffer;
    impl::stream_channel_image_info image;
    impl::stream_channel_frame_info frame;
    impl::stream_channel_statistics statistics;
    bool failed = false;
};

class frame_handover {
public:
    using handler = std::function<void(const finished_frame&)>;

    explicit frame_handover(handler handle);
    ~frame_handover();
    frame_handover(const frame_handover&) = delete;
    frame_handover& operator=(const frame_handover&) = delete;

    /// Queues the frame for the thread; takes a lock and nothing else long.
    void push(const finished_frame& frame);

private:
    void run(std::stop_token stop);

    const handler handle_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<finished_frame> waiting_;  // guarded by mutex_
    std::jthread thread_;                 // last: stopped and joined before the rest goes
};

} // namespace u3vdrv::gentl

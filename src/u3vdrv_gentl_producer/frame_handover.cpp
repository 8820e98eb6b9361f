// Finished frames from the libusb event thread to the stream's own thread.
#include "u3vdrv_gentl_producer/frame_handover.h"

#include <utility>

#include "gds_helper/log/log.h"
#include "gds_helper/thread_name.h"

namespace u3vdrv::gentl {

frame_handover::frame_handover(handler handle)
    : handle_(std::move(handle)), thread_([this](std::stop_token stop) { run(std::move(stop)); })
{
}

frame_handover::~frame_handover()
{
    thread_.request_stop();
    if (thread_.joinable())
        thread_.join();
}

void frame_handover::push(const finished_frame& frame)
{
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(frame);
    }
    changed_.notify_all();
}

void frame_handover::run(std::stop_token stop)
{
    gds_helper::set_thread_name("u3v-frame-hand");
    std::unique_lock lock(mutex_);
    for (;;) {
        // What was pushed is handled before a stop ends the thread: each frame holds a buffer.
        changed_.wait(lock, stop, [this] { return !waiting_.empty(); });
        if (waiting_.empty())
            return;
        const finished_frame frame = std::move(waiting_.front());
        waiting_.pop_front();
        lock.unlock();
        try {
            handle_(frame);
        } catch (...) {
            GDS_LOG(gds_helper::log::level::error, gds_helper::log::channel::def,
                    "Handing a finished frame on failed with an exception.");
        }
        lock.lock();
    }
}

} // namespace u3vdrv::gentl

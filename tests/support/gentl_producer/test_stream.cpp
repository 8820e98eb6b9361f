// The test-pattern data stream.
#include "test_stream.h"

#include <algorithm>
#include <chrono>

namespace gentl_test {

using GenTL::Error;
using GenTL::Producer::Buffer;

namespace {
std::atomic<bool> g_fill_automatically{true};
} // namespace

void set_streams_fill_automatically(bool automatic)
{
    g_fill_automatically.store(automatic);
}

bool streams_fill_automatically()
{
    return g_fill_automatically.load();
}

test_stream::test_stream(GenTL::Producer::IDevice& parent, std::string id, bool fills_automatically)
    : DataStreamImpl(parent, std::move(id)), fills_automatically_(fills_automatically)
{
}

test_stream::~test_stream()
{
    // The hooks go with this object: stop while they still exist.
    if (is_acquisition_running())
        (void)StopAcquisition(GenTL::ACQ_STOP_FLAGS_KILL);
}

void test_stream::Close()
{
    // Runs before the count goes up, so while the hook blocks, closes does not yet include this
    // call.
    if (while_closing)
        while_closing();
    ++closes;
    DataStreamImpl::Close();
}

Error test_stream::on_start_acquisition()
{
    // Counts attempts: a start refused below is included.
    ++starts;
    if (during_start)
        during_start();
    // The exchange clears the flag as it reads it, so exactly one start fails. It comes before any
    // buffer is taken, so a refused start leaves nothing to hand back.
    if (fail_next_start.exchange(false))
        return {GenTL::GC_ERR_ERROR, "test stream refused to start"};
    // Buffers queued before the start were passed over by on_input_buffers_queued, so they are
    // collected here.
    take_all_locked();
    if (fills_automatically_)
        filler_ = std::jthread([this](std::stop_token stop) { run_filler(std::move(stop)); });
    return {};
}

void test_stream::on_stop_acquisition(GenTL::ACQ_STOP_FLAGS)
{
    ++stops;
    // There is no thread to join when the test does the filling. held_mutex_ must not be held
    // here, because the filler needs it to wake up and finish.
    if (filler_.joinable()) {
        filler_.request_stop();
        filler_.join();
    }
    return_all_held();
}

void test_stream::on_flush_queue()
{
    ++flushes;
    return_all_held();
}

void test_stream::on_input_buffers_queued()
{
    if (is_acquisition_running())
        take_all_locked();
}

void test_stream::take_all_locked()
{
    std::lock_guard lock(held_mutex_);
    while (Buffer* buffer = take_input_buffer_locked(false))
        held_.push_back(buffer);
    held_changed_.notify_all();
}

void test_stream::return_all_held()
{
    std::lock_guard lock(held_mutex_);
    for (Buffer* buffer : held_)
        return_buffer_to_input(buffer);
    // Added before the clear, which would make the size zero.
    returned += held_.size();
    held_.clear();
}

void test_stream::fill_and_deliver(Buffer& buffer)
{
    // Ids are used up only by filling, so a buffer given back through return_one leaves no gap in
    // the numbering.
    const uint64_t frame_id = next_frame_id_++;
    // A frame is 64 * 48 = 3072 bytes. A buffer of 1000 bytes gets the first 1000, with
    // size_filled 1000 and fill_state 1, while data_size stays 3072; a buffer of 3072 or more gets
    // the whole frame and fill_state 2.
    const size_t bytes = std::min(buffer.size, payload_size);
    auto* pixels = static_cast<uint8_t*>(buffer.data);
    // Index 65 is pixel (1, 1), which in frame 1 holds 3.
    for (size_t index = 0; index < bytes; ++index)
        pixels[index] = pattern(static_cast<uint32_t>(index % width), static_cast<uint32_t>(index / width), frame_id);
    buffer.update_fill_info([&](Buffer::FillInfo& fill) {
        fill.width = width;
        fill.height = height;
        fill.pixel_format = mono8;
        fill.data_size = payload_size;
        fill.size_filled = bytes;
        fill.frame_id = frame_id;
        fill.timestamp = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        fill.fill_state = bytes == payload_size ? 2 : 1;
    });
    // Raised before delivery, so whoever receives the buffer already finds it counted.
    ++filled;
    queue_buffer_from_filling_to_output(&buffer);
}

bool test_stream::fill_one()
{
    // Kept through the delivery, so simultaneous callers deliver frames in the order of their ids.
    std::lock_guard lock(held_mutex_);
    if (held_.empty())
        return false;
    Buffer* buffer = held_.front();
    held_.pop_front();
    fill_and_deliver(*buffer);
    return true;
}

bool test_stream::return_one()
{
    std::lock_guard lock(held_mutex_);
    if (held_.empty())
        return false;
    return_buffer_to_input(held_.front());
    held_.pop_front();
    ++returned;
    return true;
}

size_t test_stream::held_count()
{
    std::lock_guard lock(held_mutex_);
    return held_.size();
}

void test_stream::run_filler(std::stop_token stop)
{
    std::unique_lock lock(held_mutex_);
    // After a stop request the wait returns whether buffers are still held, so the loop fills and
    // delivers those before it ends.
    while (held_changed_.wait(lock, stop, [this] { return !held_.empty(); })) {
        Buffer* buffer = held_.front();
        held_.pop_front();
        fill_and_deliver(*buffer);
    }
}

} // namespace gentl_test

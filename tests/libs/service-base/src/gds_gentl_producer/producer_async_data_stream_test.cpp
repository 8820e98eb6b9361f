// The asynchronous data stream fed by a transport of the test's own: which
// frames reach the consumer, in which order and on which thread, which go
// back to their pool and how they are counted, the internal buffers of a
// converting stream, and stop and flush while a conversion is blocked.
#include "gds_gentl_producer/producer_async_data_stream.h"

#include "gentl_producer/ProducerInfoIds.h"

#include "offline_device.h"
#include "pixel_formats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <future>
#include <mutex>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using GenTL::Producer::Buffer;
using gds_producer::producer_async_data_stream;
using u3vdrv::impl::stream_channel_frame_info;
using u3vdrv::impl::stream_channel_image_info;

using gds_producer_test::mono8;
using gds_producer_test::y800;
// Frames are 8 x 8 pixels at one byte each, so a payload is 64 bytes. At most three buffers are
// pending at once, and a converting stream is expected to own one internal buffer more than that,
// which makes four.
constexpr std::uint32_t side = 8;
constexpr std::uint64_t payload_size = side * side;
constexpr std::uint32_t max_pending = 3;

/// Runs `step` on a thread of its own; a step still running after the bound
/// has hung, and a hung thread cannot be joined, so the test binary ends.
void finishes_within(std::chrono::seconds bound, const char* what, std::function<void()> step)
{
    // The future of a packaged_task does not block when it is destroyed, unlike one from
    // std::async, so the wait below can really time out.
    std::packaged_task<void()> task(std::move(step));
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    if (done.wait_for(bound) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not return within %lld s: it hangs\n", what,
                     static_cast<long long>(bound.count()));
        std::abort();
    }
    runner.join();
    // Rethrows here whatever exception the step ended with; without the get it would be lost in
    // the future.
    done.get();
}

/// A gate the test transform waits at while it is closed.
class gate {
public:
    /// Closes the gate and forgets which frames reached it.
    void close()
    {
        std::lock_guard lock(mutex_);
        open_ = false;
        // Tests reuse block ids from round to round, so an id left from an earlier round would
        // make reached() return true at once.
        waiting_.clear();
    }
    void open()
    {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    void pass(std::uint64_t block_id)
    {
        std::unique_lock lock(mutex_);
        // Recorded before the wait, so reached() can see a frame that is still held. Frames
        // passing an open gate are recorded too, and stay recorded until the next close().
        waiting_.push_back(block_id);
        // One condition variable serves both the held conversions and the callers of reached(),
        // whose predicates differ, so both sides use notify_all; notify_one could wake the wrong
        // waiter.
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    /// Whether the frame reached the gate within the bound.
    bool reached(std::uint64_t block_id, std::chrono::milliseconds bound = 10s)
    {
        // The default bound is generous because it only matters when the test fails; a frame that
        // arrives ends the wait at once.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] {
            return std::find(waiting_.begin(), waiting_.end(), block_id) != waiting_.end();
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
    std::vector<std::uint64_t> waiting_;
};

/// Holds up to three buffers like a transfer queue; the test finishes the
/// oldest with a frame of its choice. Converts with a plain copy.
class fed_stream final : public producer_async_data_stream {
public:
    explicit fed_stream(gds_producer::producer_device_base& parent)
        : producer_async_data_stream(parent, "offline device/Stream0", {1234, 6})
    {
    }
    ~fed_stream() override
    {
        // The stop ends up in stop_stream_channel(), which is virtual and uses the members of this
        // class. It has to run here, since in the base destructor the override and the members
        // would already be gone.
        if (is_acquisition_running())
            (void)StopAcquisition(GenTL::ACQ_STOP_FLAGS_KILL);
    }

    std::uint64_t get_stream_channel_payload_size() override { return payload_size; }

    GenTL::Error prepare_acquisition() override
    {
        // Delivery starts before the slots are filled because a converting stream gets its
        // internal buffers in this call, and pop_input_buffer() must be able to hand those out. On
        // failure open_ stays false and no buffer is taken.
        if (GenTL::Error started = start_delivery(max_pending, payload_size); started.failed())
            return started;
        {
            // The lock is released before fill_pending_frames(), which takes the same
            // non-recursive mutex.
            std::lock_guard lock(slots_mutex_);
            open_ = true;
        }
        fill_pending_frames();
        return {};
    }

    void fill_pending_frames() override
    {
        std::lock_guard lock(slots_mutex_);
        // Tops the queue up to three buffers and takes nothing while the transport is closed, so a
        // refill during or after a stop leaves the pool alone.
        while (open_ && slots_.size() < max_pending) {
            const auto slot = pop_input_buffer();
            // A user context of 0 means the pool had no buffer to give; the queue then stays
            // shorter than three until the next call.
            if (slot.user_context == 0)
                break;
            slots_.push_back(slot);
        }
    }

    void stop_stream_channel() override
    {
        // Runs the test's hook while the delivery thread still works and the slots are still open,
        // so a test can act in the middle of a stop.
        if (on_stop)
            on_stop();
        // The order matters: once delivery is stopped, a frame that still finishes goes back to
        // its pool. Next the slots are closed and handed back, and the lists are cleared last,
        // when the transport holds no buffer.
        stop_delivery();
        finish_all_failed(true);
        clear_buffer_lists();
    }

    void abort_pending_frames() override
    {
        // Set before any waiting starts, so a test thread can tell that the flush has come this
        // far and only then open the gate. It is never reset.
        abort_entered.store(true);
        // The slots stay open, since the acquisition goes on after a flush and may be refilled.
        finish_all_failed(false);
        flush_delivery();
    }

    /// Finishes the oldest pending buffer with an 8 x 8 frame whose bytes are
    /// its block id; false when none is pending.
    bool finish(std::uint64_t block_id, bool incomplete = false, bool failed = false)
    {
        u3vdrv::impl::stream_channel_buffer slot;
        {
            std::lock_guard lock(slots_mutex_);
            if (slots_.empty())
                return false;
            slot = slots_.front();
            slots_.pop_front();
            // Counted under the same lock that removes the slot, so a stop finds each buffer
            // either in slots_ or in in_flight_ and cannot miss one between the two.
            ++in_flight_;
        }
        // Only the low byte of the id is written, so ids must stay below 256 for delivered_ids()
        // to match the data with the frame id.
        std::memset(slot.data, static_cast<int>(block_id), std::min(slot.size, payload_size));
        stream_channel_image_info image;
        image.size_x = side;
        image.size_y = side;
        image.pixel_format = mono8;
        image.valid_payload_size = payload_size;
        stream_channel_frame_info frame;
        frame.block_id = block_id;
        // Gives each frame a timestamp that can be checked against its id: frame 7 carries 70.
        frame.device_timestamp = block_id * 10;
        // An incomplete frame reports 32 of the 64 bytes as received, although the image still
        // states the full payload size.
        frame.payload_bytes_received = incomplete ? payload_size / 2 : payload_size;
        frame.incomplete = incomplete;
        // Called without slots_mutex_, because receiving a frame leads to a refill through
        // fill_pending_frames(), which locks it. When the stream has no delivery thread, the
        // conversion and the delivery happen inside this call, on the caller's thread.
        receive_frame_from_device(slot.user_context, image, frame, failed);
        {
            std::lock_guard lock(slots_mutex_);
            --in_flight_;
        }
        // Wakes a stop that waits in finish_all_failed() for the count to reach zero.
        slots_changed_.notify_all();
        return true;
    }

    std::size_t pending()
    {
        std::lock_guard lock(slots_mutex_);
        return slots_.size();
    }

    std::vector<std::uint64_t> converted()
    {
        std::lock_guard lock(record_mutex_);
        return converted_;
    }
    /// The thread that converted the frame.
    std::thread::id converter_of(std::uint64_t block_id)
    {
        std::lock_guard lock(record_mutex_);
        // Throws std::out_of_range for a frame that was never converted, which fails the test
        // instead of returning an empty thread id.
        return threads_.at(block_id);
    }

    gate conversions;
    std::atomic<bool> abort_entered{false};
    std::function<void()> on_stop;

protected:
    bool transform_delivered_frame(const img::img_descriptor& source, const img::img_descriptor& destination,
                                   const gds_producer::frame_profiler_info& info) override
    {
        // Waits before copying and before recording, so a blocked frame is visible through
        // reached() but not yet in converted().
        conversions.pass(info.block_id);
        // The destination may be no valid image, in which case there is nothing to copy and the
        // frame is only recorded. Otherwise rows are copied singly, as each image is addressed
        // with its own pitch.
        if (is_valid_descriptor(destination))
            for (std::int32_t row = 0; row < source.height; ++row)
                std::memcpy(destination.planes[0].data + row * destination.planes[0].pitch,
                            source.planes[0].data + row * source.planes[0].pitch,
                            static_cast<std::size_t>(source.planes[0].pitch));
        // The record is written on whichever thread converts, while the test thread may be reading
        // it, so it has a mutex of its own.
        std::lock_guard lock(record_mutex_);
        converted_.push_back(info.block_id);
        threads_[info.block_id] = std::this_thread::get_id();
        return false;
    }

private:
    /// The transport's stop waits for frames being finished, like cancelled
    /// transfers; a flush hands back what is pending.
    void finish_all_failed(bool close)
    {
        std::deque<u3vdrv::impl::stream_channel_buffer> taken;
        {
            std::unique_lock lock(slots_mutex_);
            if (close) {
                // Closed before the wait, because waiting releases the mutex and a refill could
                // otherwise add slots meanwhile. Frames in flight are waited for only on this
                // path.
                open_ = false;
                slots_changed_.wait(lock, [this] { return in_flight_ == 0; });
            }
            // Moves the slots to a local list, so the buffers can be handed back without the lock,
            // and slots added in the meantime are not handed back by this loop.
            taken.swap(slots_);
        }
        // A failed frame returns its buffer to the pool and counts neither as delivered nor as a
        // transmission drop.
        for (const auto& slot : taken)
            receive_frame_from_device(slot.user_context, {}, {}, true);
    }

    std::mutex slots_mutex_;
    std::condition_variable slots_changed_;
    // The oldest buffer is at the front, the one finish() takes next.
    std::deque<u3vdrv::impl::stream_channel_buffer> slots_;
    bool open_ = false;
    // Buffers that finish() has taken out of slots_ and whose receive call has not returned yet.
    // Guarded by slots_mutex_.
    int in_flight_ = 0;
    std::mutex record_mutex_;
    std::vector<std::uint64_t> converted_;
    std::map<std::uint64_t, std::thread::id> threads_;
};

// Fixture with eight announced and queued buffers on an offline device. Tests change the settings
// block, start, finish frames by hand and read the counters. Counters begin again at each start,
// but delivered buffers stay in the output queue until a flush, so tests that run several rounds
// flush between them.
class producer_async_data_stream_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (std::size_t index = 0; index < buffers; ++index) {
            GenTL::BUFFER_HANDLE handle = nullptr;
            ASSERT_EQ(stream->AllocAndAnnouceBuffer(payload_size, nullptr, &handle).code, 0);
            ASSERT_EQ(stream->QueueBuffer(handle).code, 0);
        }
    }

    // A reference into the block the stream itself reads, so a change made during an acquisition
    // affects the frames that follow.
    gds_service::device_property_fields& settings() { return *device->device_settings(); }
    void use_delivery_thread(bool on)
    {
        // Enabling the transform is not enough to get the thread: some adjustment must have work
        // to do, and a gamma of 2 provides it. Switching off also puts gamma back to 1.
        settings().software_transform_enable = on ? 1 : 0;
        settings().gamma = on ? 2.0f : 1.0f;
    }
    void start() { ASSERT_EQ(stream->StartAcquisition(GenTL::ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE).code, 0); }
    void stop() { ASSERT_EQ(stream->StopAcquisition(GenTL::ACQ_STOP_FLAGS_DEFAULT).code, 0); }

    std::uint64_t info_u64(std::int32_t command)
    {
        GenTL::INFO_DATATYPE type = 0;
        std::uint64_t value = 0;
        size_t size = sizeof value;
        // The cast lets the producer's own info commands go through the same call as the standard
        // ones.
        EXPECT_EQ(stream->GetInfo(static_cast<GenTL::STREAM_INFO_CMD>(command), &type, &value, &size).code, 0);
        return value;
    }

    /// Frame ids of the buffers in the output queue, and the buffers in the input pool.
    std::set<std::uint64_t> delivered_ids()
    {
        std::set<std::uint64_t> ids;
        for (std::uint32_t index = 0; index < buffers; ++index) {
            GenTL::BUFFER_HANDLE handle = nullptr;
            EXPECT_EQ(stream->GetBufferID(index, &handle).code, 0);
            const std::shared_ptr<Buffer> buffer = stream->find_buffer(handle);
            if (buffer->status.load() == Buffer::output) {
                const std::uint64_t frame_id = buffer->fill_info().frame_id;
                ids.insert(frame_id);
                // The first byte was written from the block id, so this shows that the image data
                // reached the same buffer as the frame's info, also after a conversion.
                EXPECT_EQ(*static_cast<const std::uint8_t*>(buffer->data), frame_id);
            }
        }
        return ids;
    }
    /// Waits (bounded) until `count` frames have reached the output queue.
    void wait_delivered(std::uint64_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // Running out of time is not reported here; the expectations after the call then fail.
        // Frames handed to the delivery thread need this wait, since finish() returns before they
        // are delivered.
        while (info_u64(GenTL::STREAM_INFO_NUM_DELIVERED) < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
    }
    std::size_t queued()
    {
        GenTL::INFO_DATATYPE type = 0;
        size_t value = 0;
        // This count is a size_t, so it is read with its own type and size instead of through
        // info_u64().
        size_t size = sizeof value;
        EXPECT_EQ(stream->GetInfo(GenTL::STREAM_INFO_NUM_QUEUED, &type, &value, &size).code, 0);
        return value;
    }

    static constexpr std::size_t buffers = 8;
    std::shared_ptr<gds_producer_test::offline_device> device = std::make_shared<gds_producer_test::offline_device>();
    // Declared after the device it refers to, so it is destroyed first and can still use the
    // device while it stops.
    std::shared_ptr<fed_stream> stream = std::make_shared<fed_stream>(*device);
};

TEST_F(producer_async_data_stream_test, each_frame_is_delivered_requeued_or_dropped_by_its_state)
{
    struct case_t {
        const char* name;
        bool incomplete;
        bool failed;
        std::uint32_t drop_incomplete;
        bool delivered;
        std::uint64_t packet_loss;
    };
    // Only an incomplete frame that is dropped counts as a transmission drop. With dropping off
    // the same frame is delivered and marked incomplete, and a failed one is never delivered.
    const std::array cases{
        case_t{"complete", false, false, 1, true, 0},
        case_t{"incomplete, dropped", true, false, 1, false, 1},
        case_t{"incomplete, kept", true, false, 0, true, 0},
        case_t{"failed", false, true, 1, false, 0},
    };
    for (const bool threaded : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (threaded ? " on the delivery thread" : " on the receiving thread"));
            use_delivery_thread(threaded);
            settings().drop_incomplete_frames = c.drop_incomplete;
            start();
            EXPECT_EQ(stream->delivery_mode(), threaded);
            ASSERT_TRUE(stream->finish(7, c.incomplete, c.failed));
            // A frame that is not delivered leaves nothing to wait for. A delivered one has to
            // arrive before the stop, which would send a waiting frame back.
            if (c.delivered)
                wait_delivered(1);
            stop();
            EXPECT_EQ(info_u64(GenTL::STREAM_INFO_NUM_DELIVERED), c.delivered ? 1U : 0U);
            EXPECT_EQ(info_u64(GenTL::Producer::STREAM_INFO_VLM_NUM_TRANSMISSION_DROP), c.packet_loss);
            // The stop has returned the pending buffers, so only a delivered frame's buffer is
            // missing from the eight.
            EXPECT_EQ(queued(), c.delivered ? buffers - 1 : buffers);
            if (c.delivered) {
                GenTL::BUFFER_HANDLE handle = nullptr;
                // Which buffer the frame landed in is not fixed, so the one in the output state is
                // searched for.
                for (std::uint32_t index = 0; index < buffers; ++index) {
                    ASSERT_EQ(stream->GetBufferID(index, &handle).code, 0);
                    if (stream->find_buffer(handle)->status.load() == Buffer::output)
                        break;
                }
                GenTL::bool8_t incomplete = 0;
                GenTL::INFO_DATATYPE type = 0;
                size_t size = sizeof incomplete;
                ASSERT_EQ(stream->GetBufferInfo(handle, GenTL::BUFFER_INFO_IS_INCOMPLETE, &type, &incomplete, &size).code,
                          0);
                EXPECT_EQ(incomplete != 0, c.incomplete);
                const Buffer::FillInfo fill = stream->find_buffer(handle)->fill_info();
                EXPECT_EQ(fill.frame_id, 7U);
                EXPECT_EQ(fill.timestamp, 70U);
            }
            ASSERT_EQ(stream->FlushQueue(GenTL::ACQ_QUEUE_ALL_TO_INPUT).code, 0);
        }
    }
}

TEST_F(producer_async_data_stream_test, frames_go_to_the_delivery_thread_only_when_the_transform_has_work)
{
    struct case_t {
        const char* name;
        std::function<void(gds_service::device_property_fields&)> set;
        bool on_thread;
    };
    // Settings that change nothing must not cost a thread change: a gamma of 1 and balance ratios
    // of 1 are no work. NaN compares unequal to everything, so a plain "differs from 1" test would
    // wrongly choose the thread for it.
    const std::array cases{
        case_t{"software transform off", [](auto& s) { s.software_transform_enable = 0; }, false},
        case_t{"enabled without adjustments", [](auto& s) { s.software_transform_enable = 1; }, false},
        case_t{"gamma", [](auto& s) { s.software_transform_enable = 1; s.gamma = 1.5f; }, true},
        case_t{"gamma not a number", [](auto& s) { s.software_transform_enable = 1; s.gamma = std::numeric_limits<float>::quiet_NaN(); }, false},
        case_t{"saturation", [](auto& s) { s.software_transform_enable = 1; s.saturation = 50.0f; }, true},
        case_t{"white balance at unity",
               [](auto& s) {
                   s.software_transform_enable = 1;
                   s.software_white_balance = 1;
               },
               false},
        case_t{"white balance",
               [](auto& s) {
                   s.software_transform_enable = 1;
                   s.software_white_balance = 1;
                   s.balance_ratio[2] = 1.25f;
               },
               true},
        case_t{"an automatic", [](auto& s) { s.software_transform_enable = 1; s.gain_auto = 1; }, true},
    };
    // finish() runs on the test's thread, so a conversion recorded with this id was done directly
    // in the receive call.
    const std::thread::id receiver = std::this_thread::get_id();
    std::uint64_t block_id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from the initial values, so an adjustment set by an earlier case cannot
        // put this one on the thread.
        gds_service::device_property_block::write_initial_values(settings());
        c.set(settings());
        start();
        ASSERT_TRUE(stream->finish(++block_id));
        wait_delivered(1);
        stop();
        // Ids keep rising over the cases, so the last record and its thread surely belong to this
        // case's frame.
        ASSERT_EQ(stream->converted().back(), block_id);
        EXPECT_EQ(stream->converter_of(block_id) != receiver, c.on_thread);
        ASSERT_EQ(stream->FlushQueue(GenTL::ACQ_QUEUE_ALL_TO_INPUT).code, 0);
    }
}

TEST_F(producer_async_data_stream_test, a_converting_stream_fills_count_plus_one_internal_buffers_and_converts_into_consumer_buffers)
{
    for (const bool threaded : {false, true}) {
        SCOPED_TRACE(threaded ? "on the delivery thread" : "on the receiving thread");
        use_delivery_thread(threaded);
        settings().output_fourcc = y800;
        start();
        EXPECT_TRUE(stream->uses_internal_buffers());
        EXPECT_EQ(stream->internal_buffer_count(), max_pending + 1);
        // The transport holds internal buffers only: the consumer's stay queued.
        EXPECT_EQ(queued(), buffers);
        for (std::uint64_t block_id = 1; block_id <= 5; ++block_id) {
            ASSERT_TRUE(stream->finish(block_id));
            // One at a time, so none is displaced.
            wait_delivered(block_id);
        }
        stop();
        // The stop gives up the internal buffers; the next start has to make them again.
        EXPECT_EQ(stream->internal_buffer_count(), 0U);
        EXPECT_EQ(delivered_ids(), (std::set<std::uint64_t>{1, 2, 3, 4, 5}));
        // Each of the five frames took one consumer buffer for its converted image, which leaves
        // three of eight queued.
        EXPECT_EQ(queued(), buffers - 5);
        ASSERT_EQ(stream->FlushQueue(GenTL::ACQ_QUEUE_ALL_TO_INPUT).code, 0);
    }
}

TEST_F(producer_async_data_stream_test, an_unknown_output_format_delivers_every_frame_in_the_cameras_format)
{
    // Any bytes can reach the shared block: a code the producer does not know
    // is no output format, never a reason to lose the frames.
    const auto delivered_formats = [&] {
        std::set<std::uint64_t> formats;
        for (std::uint32_t index = 0; index < buffers; ++index) {
            GenTL::BUFFER_HANDLE handle = nullptr;
            EXPECT_EQ(stream->GetBufferID(index, &handle).code, 0);
            const std::shared_ptr<Buffer> buffer = stream->find_buffer(handle);
            if (buffer->status.load() == Buffer::output)
                formats.insert(buffer->fill_info().pixel_format);
        }
        return formats;
    };
    use_delivery_thread(false);
    settings().output_fourcc = 0xFFFFFFFF;
    start();
    EXPECT_FALSE(stream->uses_internal_buffers());
    // Without the delivery thread each frame is delivered before finish() returns, so no wait is
    // needed before the stop.
    for (std::uint64_t block_id = 1; block_id <= 2; ++block_id)
        ASSERT_TRUE(stream->finish(block_id));
    stop();
    EXPECT_EQ(delivered_ids(), (std::set<std::uint64_t>{1, 2}));
    EXPECT_EQ(delivered_formats(), (std::set<std::uint64_t>{mono8}));
    ASSERT_EQ(stream->FlushQueue(GenTL::ACQ_QUEUE_ALL_TO_INPUT).code, 0);

    // Changed to an unknown code while the stream converts: the frames keep the camera's format.
    settings().output_fourcc = y800;
    start();
    ASSERT_TRUE(stream->uses_internal_buffers());
    // The choice of internal buffers was made at the start and stays, while the output format is
    // looked up again for a later frame. Frame 3 is therefore still copied into a consumer buffer,
    // but labelled with the camera's format.
    settings().output_fourcc = 0x12345678;
    ASSERT_TRUE(stream->finish(3));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!delivered_ids().contains(3) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    stop();
    EXPECT_EQ(delivered_ids(), (std::set<std::uint64_t>{3}));
    EXPECT_EQ(delivered_formats(), (std::set<std::uint64_t>{mono8}));
    ASSERT_EQ(stream->FlushQueue(GenTL::ACQ_QUEUE_ALL_TO_INPUT).code, 0);
}

TEST_F(producer_async_data_stream_test, a_converted_frame_without_a_free_consumer_buffer_is_an_underrun)
{
    use_delivery_thread(false);
    settings().output_fourcc = y800;
    start();
    // Ten frames meet eight consumer buffers and nobody empties the output queue, so the last two
    // find no destination. finish() still succeeds for them because the transport runs on internal
    // buffers.
    for (std::uint64_t block_id = 1; block_id <= buffers + 2; ++block_id)
        ASSERT_TRUE(stream->finish(block_id));
    EXPECT_EQ(info_u64(GenTL::STREAM_INFO_NUM_DELIVERED), buffers);
    EXPECT_EQ(info_u64(GenTL::STREAM_INFO_NUM_UNDERRUN), 2U);
    // Every internal buffer went back to the transport.
    EXPECT_EQ(stream->pending(), max_pending);
    stop();
}

TEST_F(producer_async_data_stream_test, a_slow_conversion_displaces_the_oldest_waiting_frame)
{
    for (const bool converting : {false, true}) {
        SCOPED_TRACE(converting ? "internal buffers" : "consumer buffers");
        use_delivery_thread(true);
        settings().output_fourcc = converting ? y800 : 0;
        start();
        stream->conversions.close();
        ASSERT_TRUE(stream->finish(1));
        ASSERT_TRUE(stream->conversions.reached(1));
        // Frame 1 is held in the conversion while 2 and 3 wait. Frame 4 finds no room, so 2, the
        // oldest waiting, is given up and one overrun is counted.
        for (std::uint64_t block_id = 2; block_id <= 4; ++block_id)
            ASSERT_TRUE(stream->finish(block_id));
        EXPECT_EQ(info_u64(GenTL::Producer::STREAM_INFO_VLM_NUM_TRANSFORM_QUEUE_OVERRUN), 1U);
        stream->conversions.open();
        wait_delivered(3);
        stop();
        const auto converted = stream->converted();
        ASSERT_GE(converted.size(), 3U);
        // The record runs on through both rounds, so only its last three entries belong to this
        // one.
        EXPECT_EQ(std::vector<std::uint64_t>(converted.end() - 3, converted.end()), (std::vector<std::uint64_t>{1, 3, 4}));
        EXPECT_EQ(delivered_ids(), (std::set<std::uint64_t>{1, 3, 4}));
        // A displaced frame was received in full, so it counts as a queue overrun and not as lost
        // in transmission.
        EXPECT_EQ(info_u64(GenTL::Producer::STREAM_INFO_VLM_NUM_TRANSMISSION_DROP), 0U);
        // The displaced frame's buffer went back to the pool.
        EXPECT_EQ(queued(), buffers - 3);
        ASSERT_EQ(stream->FlushQueue(GenTL::ACQ_QUEUE_ALL_TO_INPUT).code, 0);
    }
}

TEST_F(producer_async_data_stream_test, stop_returns_waiting_frames_undelivered_and_a_later_push_is_requeued)
{
    use_delivery_thread(true);
    start();
    stream->conversions.close();
    ASSERT_TRUE(stream->finish(1));
    ASSERT_TRUE(stream->conversions.reached(1));
    ASSERT_TRUE(stream->finish(2));
    ASSERT_TRUE(stream->finish(3));

    // The transport stops its delivery first; a frame it finishes after that
    // cannot reach the stopped thread and goes back to the pool uncounted.
    stream->on_stop = [&] {
        // Frame 1 is still converting when the thread is asked to stop.
        std::thread opener([&] {
            std::this_thread::sleep_for(50ms);
            stream->conversions.open();
        });
        stream->stop_delivery();
        opener.join();
        // The slots are still open here, because the transport closes them only after this hook
        // has returned.
        ASSERT_TRUE(stream->finish(4));
    };
    stop();
    EXPECT_EQ(delivered_ids(), (std::set<std::uint64_t>{1}));
    EXPECT_EQ(info_u64(GenTL::Producer::STREAM_INFO_VLM_NUM_TRANSFORM_QUEUE_OVERRUN), 0U);
    // Frames 2, 3 and 4 all gave their buffers back; only frame 1 keeps one.
    EXPECT_EQ(queued(), buffers - 1);
}

TEST_F(producer_async_data_stream_test, a_frame_the_thread_no_longer_wants_is_delivered_after_those_waiting)
{
    use_delivery_thread(true);
    start();
    stream->conversions.close();
    ASSERT_TRUE(stream->finish(1));
    ASSERT_TRUE(stream->conversions.reached(1));
    ASSERT_TRUE(stream->finish(2));
    // From here on the transform has no work, so frame 3 belongs on the receiving thread, while 1
    // and 2 are still with the delivery thread.
    settings().gamma = 1.0f;
    // finish(3) has to wait for the frames ahead of it, which are held at the gate, so it would
    // never return if this thread did not open it.
    std::thread opener([&] {
        std::this_thread::sleep_for(50ms);
        stream->conversions.open();
    });
    ASSERT_TRUE(stream->finish(3));
    opener.join();
    EXPECT_EQ(stream->converted(), (std::vector<std::uint64_t>{1, 2, 3}));
    EXPECT_EQ(stream->converter_of(3), std::this_thread::get_id());
    // Needs no wait: finish(3) returned only after frames 1 and 2 were through and frame 3 was
    // delivered.
    EXPECT_EQ(info_u64(GenTL::STREAM_INFO_NUM_DELIVERED), 3U);
    stop();
}

TEST_F(producer_async_data_stream_test, no_memory_for_internal_buffers_fails_the_start)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocators end the process on an impossible size";
#endif
    settings().output_fourcc = y800;
    // Calls start_delivery() directly with a payload of 2^62 bytes, more than an address space can
    // hold, so the allocation fails for certain and the error code is seen unchanged.
    EXPECT_EQ(stream->start_delivery(1, std::uint64_t{1} << 62).code, GenTL::GC_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(stream->internal_buffer_count(), 0U);
    EXPECT_FALSE(stream->uses_internal_buffers());
    // Stopping after a failed start has to be harmless.
    stream->stop_delivery();
}

// Stop and FlushQueue hold the core's stream mutex while they wait for the
// delivery thread; the thread must never need that mutex, even when it takes
// the next consumer buffer for a conversion while the consumer waits.
TEST_F(producer_async_data_stream_test, stop_and_flush_during_a_blocked_conversion_return)
{
    use_delivery_thread(true);
    settings().output_fourcc = y800;
    start();
    stream->conversions.close();
    ASSERT_TRUE(stream->finish(1));
    ASSERT_TRUE(stream->conversions.reached(1));
    ASSERT_TRUE(stream->finish(2));
    finishes_within(20s, "FlushQueue", [&] {
        std::thread opener([&] {
            // Opening the gate earlier could let frame 1 finish before the flush waits for it, and
            // the blocked case would not be tested. The short sleep after the loop lets the flush
            // go on to that wait.
            while (!stream->abort_entered.load())
                std::this_thread::sleep_for(1ms);
            std::this_thread::sleep_for(20ms);
            stream->conversions.open();
        });
        EXPECT_EQ(stream->FlushQueue(GenTL::ACQ_QUEUE_ALL_TO_INPUT).code, 0);
        opener.join();
    });
    // Frame 2 waited and went back; frame 1 was delivered and flushed back.
    EXPECT_EQ(stream->converted(), (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(queued(), buffers);

    // The flush handed back the pending buffers, so the transport is refilled by hand before more
    // frames can finish.
    stream->fill_pending_frames();
    stream->conversions.close();
    ASSERT_TRUE(stream->finish(3));
    ASSERT_TRUE(stream->conversions.reached(3));
    ASSERT_TRUE(stream->finish(4));
    // While the consumer holds the stream mutex in Stop, the thread finishes
    // frame 3 and starts on frame 4, taking a consumer buffer for it.
    stream->on_stop = [&] {
        stream->conversions.open();
        // The bound is shorter than the 20 s around the stop, so a thread stuck on the mutex is
        // reported as a failed expectation before the whole binary is ended.
        EXPECT_TRUE(stream->conversions.reached(4, 5s)) << "the delivery thread waits for the stream mutex";
    };
    finishes_within(20s, "StopAcquisition", [&] { stop(); });
    // Frame 4 had already entered its conversion when the stop reached the thread, so it is
    // completed and delivered, not sent back.
    EXPECT_EQ(delivered_ids(), (std::set<std::uint64_t>{3, 4}));
}

// Frames finish on a thread of their own while the consumer flushes, stops
// and restarts; run under ThreadSanitizer this shows the hand-over is clean.
TEST_F(producer_async_data_stream_test, delivery_survives_concurrent_flushes_stops_and_restarts)
{
    for (const bool converting : {false, true}) {
        SCOPED_TRACE(converting ? "internal buffers" : "consumer buffers");
        use_delivery_thread(true);
        settings().output_fourcc = converting ? y800 : 0;
        std::atomic<bool> done{false};
        start();
        std::thread receiver([&] {
            std::uint64_t block_id = 0;
            while (!done.load()) {
                // Ids run from 1 to 200 and repeat, so they fit in the one byte that marks the
                // image. While the stream is stopped or has no pending buffer, finish() returns
                // false and the loop just yields.
                if (!stream->finish(++block_id % 200 + 1))
                    std::this_thread::yield();
            }
        });
        for (int round = 0; round < 30; ++round) {
            finishes_within(20s, "FlushQueue", [&] {
                EXPECT_EQ(stream->FlushQueue(GenTL::ACQ_QUEUE_ALL_TO_INPUT).code, 0);
            });
            std::this_thread::sleep_for(1ms);
            finishes_within(20s, "StopAcquisition", [&] { stop(); });
            ASSERT_EQ(stream->FlushQueue(GenTL::ACQ_QUEUE_ALL_TO_INPUT).code, 0);
            // The exact count can be checked only here: the stop has waited for frames in flight
            // and the flush has emptied the output queue, so no buffer is elsewhere.
            EXPECT_EQ(queued(), buffers);
            start();
        }
        done = true;
        // Joined before the last stop, so no frame finishes from then on and the final count is
        // stable.
        receiver.join();
        stop();
        ASSERT_EQ(stream->FlushQueue(GenTL::ACQ_QUEUE_ALL_TO_INPUT).code, 0);
        EXPECT_EQ(queued(), buffers);
    }
}

} // namespace

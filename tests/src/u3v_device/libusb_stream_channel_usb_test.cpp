// The stream channel over the real libusb against an emulated camera: frames
// the camera sends land in the consumer's buffers and reach the receiver
// with their leader and trailer fields; short, stalled, overflowing, delayed
// and unplugged transfers end the frame as failed or incomplete, and no
// buffer is handed back while a transfer may still write into it (the sink
// frees each buffer the moment it gets it back, so a late write is a
// use-after-free that AddressSanitizer reports).
#include "u3v_device/libusb_stream_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "emulated_bus.h"
#include "libusb_wrapper/context.h"
#include "plain_gencp_device.h"
#include "usb_camera/frame_builder.h"
#include "usb_camera/u3v_protocol.h"

namespace {

using namespace std::chrono_literals;
using u3vdrv::impl::stream_channel_buffer;
using u3vdrv::impl::stream_channel_frame_info;
using u3vdrv::impl::stream_channel_image_info;
using u3vdrv::impl::stream_channel_statistics;
using u3vdrv::impl::libusb::libusb_stream_channel;
using usb_test::bus;
using usb_test::plugged_camera;
namespace u3v = usb_camera::u3v;
using bytes = std::vector<std::uint8_t>;

struct finished_frame {
    std::uint64_t user_context;
    stream_channel_image_info image;
    stream_channel_frame_info frame;
    stream_channel_statistics statistics;
    bool failed;
    bool pattern_matches;
};

// Owns the consumer buffers: hands them to the channel and frees each one as
// soon as the channel gives it back. Refills from inside frame_finished the
// way the data stream does, after frames that did not fail.
class frame_sink final : public u3vdrv::stream_channel_frame_finished_interface {
public:
    void frame_finished(const stream_channel_buffer& buffer, const stream_channel_image_info& image,
                        const stream_channel_frame_info& frame, const stream_channel_statistics& statistics,
                        bool failed) override
    {
        std::unique_lock lock(mutex_);
        // Held: this completion keeps running (on the event thread) until released.
        changed_.wait(lock, [this] { return !holding_; });
        bool matches = false;
        const auto owned = buffers_.find(buffer.user_context);
        if (owned != buffers_.end()) {
            bytes expected(usb_camera::payload_size(format), 0);
            usb_camera::fill_test_pattern(expected, format, frame.block_id);
            matches = frame.payload_bytes_received == expected.size() &&
                      std::equal(expected.begin(), expected.end(), owned->second->begin());
            buffers_.erase(owned);
        } else {
            ADD_FAILURE() << "a buffer came back twice or was never queued: " << buffer.user_context;
        }
        frames_.push_back({buffer.user_context, image, frame, statistics, failed, matches});
        const bool refill = !failed && refills_ > 0;
        if (refill)
            --refills_;
        changed_.notify_all();
        lock.unlock();
        if (refill)
            queue_one();
    }

    std::error_code queue_one()
    {
        std::unique_lock lock(mutex_);
        const std::uint64_t context = next_context_++;
        auto& storage = buffers_[context];
        storage = std::make_unique<bytes>(buffer_size, 0);
        const stream_channel_buffer buffer{context, storage->data(), storage->size()};
        lock.unlock();
        // The lock is not held: a frame may finish on this thread before queue_frame returns.
        const std::error_code error = channel->queue_frame(buffer);
        if (error) {
            lock.lock();
            buffers_.erase(context);
        }
        return error;
    }

    bool wait_for(std::size_t count, std::chrono::milliseconds limit = 5s)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return frames_.size() >= count; });
    }
    std::vector<finished_frame> frames()
    {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    std::size_t buffers_held()
    {
        std::lock_guard lock(mutex_);
        return buffers_.size();
    }
    // While holding, frame_finished does not return: a completion that keeps running.
    void hold_frames(bool hold)
    {
        std::lock_guard lock(mutex_);
        holding_ = hold;
        changed_.notify_all();
    }
    void allow_refills(int count)
    {
        std::lock_guard lock(mutex_);
        refills_ = count;
    }

    libusb_stream_channel* channel = nullptr;
    usb_camera::image_format format;
    std::uint64_t buffer_size = 0;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<finished_frame> frames_;
    std::map<std::uint64_t, std::unique_ptr<bytes>> buffers_;
    std::uint64_t next_context_ = 1;
    int refills_ = 0;
    bool holding_ = false;
};

class stream_channel_on_emulated_camera : public ::testing::Test {
protected:
    static void SetUpTestSuite() { bus(); }

    void start_camera(usb_camera::camera_options options)
    {
        options.serial_number = "STREAM-" + std::to_string(++serial_counter);
        sink->format = {options.width, options.height, options.pixel_format};
        sink->buffer_size = usb_camera::payload_size(sink->format);
        cam.emplace(std::move(options));
        ASSERT_NO_FATAL_FAILURE(usb_test::open_with_control(*cam, ctx, dev, control));
        registers.emplace(dev.native_handle());
        stream = usb_test::find_interface(dev, 2);
        ASSERT_EQ(stream.endpoint, u3v::stream_endpoint);
    }

    // Channel opened and streaming enabled; nothing queued yet.
    void open_channel(std::uint64_t maximum_transfer_size = 0)
    {
        auto created = libusb_stream_channel::create(*registers, dev, stream.number, stream.endpoint,
                                                     u3v::layout::sirm_base, 0);
        ASSERT_TRUE(created.has_value()) << created.error().message();
        channel = std::move(*created);
        sink->channel = channel.get();
        const auto total = channel->open(sink.get(), 3, maximum_transfer_size);
        ASSERT_TRUE(total.has_value()) << total.error().message();
        ASSERT_FALSE(channel->remote_device_start());
    }

    void queue_frames(int count)
    {
        for (int i = 0; i < count; ++i)
            ASSERT_FALSE(sink->queue_one());
    }

    void single_frame()
    {
        ASSERT_FALSE(registers->write_u32(u3v::feature::acquisition_mode, u3v::acquisition_mode::single_frame));
        ASSERT_FALSE(registers->write_u32(u3v::feature::acquisition_start, 1));
    }

    void continuous()
    {
        ASSERT_FALSE(registers->write_u32(u3v::feature::acquisition_mode, u3v::acquisition_mode::continuous));
        ASSERT_FALSE(registers->write_u32(u3v::feature::acquisition_start, 1));
    }

    // A transfer leaves the queue's pending list just after its frame was
    // reported, on the event thread: poll, bounded.
    bool no_transfer_pending()
    {
        for (int i = 0; i < 500 && channel->transfer_queue().pending_count() != 0; ++i)
            std::this_thread::sleep_for(2ms);
        return channel->transfer_queue().pending_count() == 0;
    }

    void TearDown() override
    {
        if (channel && (*cam)->plugged())
            channel->remote_device_stop();
        channel.reset();
        EXPECT_EQ(sink->buffers_held(), 0u) << "a buffer was never handed back";
        registers.reset();
        control.release();
        dev = {};
        ctx.reset();
        cam.reset();
    }

    static inline int serial_counter = 0;
    std::unique_ptr<frame_sink> sink = std::make_unique<frame_sink>();
    std::optional<plugged_camera> cam;
    std::unique_ptr<libusb_wrapper::context> ctx;
    libusb_wrapper::device dev;
    libusb_wrapper::device_interface_guard control;
    std::optional<usb_test::plain_gencp_device> registers;
    usb_test::usb3_vision_interface stream;
    std::unique_ptr<libusb_stream_channel> channel;
};

usb_camera::camera_options sized(std::uint32_t width, std::uint32_t height,
                                 std::uint32_t pixel_format = u3v::pixel_format::mono8)
{
    usb_camera::camera_options options;
    options.width = width;
    options.height = height;
    options.pixel_format = pixel_format;
    return options;
}

TEST_F(stream_channel_on_emulated_camera, frames_land_in_the_consumer_buffers)
{
    struct row {
        const char* name;
        usb_camera::camera_options camera;
        std::uint64_t maximum_transfer_size;
        std::uint64_t transfers_per_frame;
    };
    const row rows[] = {
        {"one_payload_transfer", sized(128, 32), 0, 1},
        {"four_equal_transfers", sized(256, 64), 4096, 4},
        {"final_transfer_cut_at_buffer_end", sized(100, 33), 1024, 4},
        {"mono16", sized(64, 16, u3v::pixel_format::mono16), 1024, 2},
        // Payloads shorter than a leader's magic are image bytes all the same.
        {"one_pixel_of_one_byte", sized(1, 1), 0, 1},
        {"three_bytes", sized(3, 1), 0, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        start_camera(r.camera);
        open_channel(r.maximum_transfer_size);
        EXPECT_EQ(channel->payload_transfers_per_frame(), r.transfers_per_frame);
        sink->allow_refills(3);
        queue_frames(3);
        continuous();
        ASSERT_TRUE(sink->wait_for(6));
        ASSERT_FALSE(registers->write_u32(u3v::feature::acquisition_stop, 1));
        channel->stop();

        const auto frames = sink->frames();
        for (std::size_t i = 0; i < 6; ++i) {
            SCOPED_TRACE(i);
            const auto& f = frames[i];
            EXPECT_FALSE(f.failed);
            EXPECT_FALSE(f.frame.incomplete);
            EXPECT_TRUE(f.pattern_matches);
            EXPECT_EQ(f.image.size_x, r.camera.width);
            EXPECT_EQ(f.image.size_y, r.camera.height);
            EXPECT_EQ(f.image.pixel_format, r.camera.pixel_format);
            EXPECT_EQ(f.image.valid_payload_size, sink->buffer_size);
            EXPECT_EQ(f.statistics.delivered, i + 1);
            // A loaded machine may keep the host away long enough for the
            // camera's frame buffer to overflow: a lost block shows as a gap,
            // and every block id up to this one is delivered or counted lost.
            if (i > 0) {
                EXPECT_GT(f.frame.block_id, frames[i - 1].frame.block_id);
            }
            EXPECT_EQ(f.statistics.delivered + f.statistics.skipped + f.statistics.underrun, f.frame.block_id + 1);
        }
        TearDown();
        sink = std::make_unique<frame_sink>();
    }
}

// Submission lengths as libusb gets them, from the test thread only.
std::vector<int> submitted_lengths;

int record_and_submit(libusb_transfer* transfer)
{
    submitted_lengths.push_back(transfer->length);
    return libusb_submit_transfer(transfer);
}

TEST_F(stream_channel_on_emulated_camera, a_frame_is_leader_payload_pieces_and_trailer_in_order)
{
    struct row {
        const char* name;
        usb_camera::camera_options camera;
        std::uint64_t maximum_transfer_size;
        std::vector<int> lengths;
    };
    const row rows[] = {
        {"two_full_transfers_no_final", sized(64, 64), 2048, {1024, 2048, 2048, 1024}},
        {"final_transfer_cut_at_buffer_end", sized(100, 33), 1024, {1024, 1024, 1024, 1024, 228, 1024}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        start_camera(r.camera);
        auto claimed = dev.claim_interface(stream.number);
        ASSERT_TRUE(claimed.has_value());
        channel = std::make_unique<libusb_stream_channel>(
            *registers, dev, std::move(*claimed), stream.endpoint, u3v::layout::sirm_base, 0,
            libusb_wrapper::bulk_queue_stream_base::transfer_ops{&record_and_submit, &libusb_cancel_transfer,
                                                                 &libusb_clear_halt, &libusb_release_interface,
                                                                 &libusb_claim_interface});
        sink->channel = channel.get();
        ASSERT_TRUE(channel->open(sink.get(), 3, r.maximum_transfer_size).has_value());
        ASSERT_FALSE(channel->remote_device_start());
        submitted_lengths.clear();
        queue_frames(1);
        EXPECT_EQ(submitted_lengths, r.lengths);
        single_frame();
        ASSERT_TRUE(sink->wait_for(1));
        EXPECT_TRUE(sink->frames().at(0).pattern_matches);
        EXPECT_FALSE(sink->frames().at(0).frame.incomplete);
        TearDown();
        sink = std::make_unique<frame_sink>();
    }
}

TEST_F(stream_channel_on_emulated_camera, stop_discards_every_transfer_and_fails_open_frames)
{
    start_camera(sized(128, 32));
    open_channel();
    queue_frames(3);
    EXPECT_EQ(channel->pending_frames(), 3u);
    EXPECT_EQ(channel->transfer_queue().pending_count(), 9u);
    channel->stop();
    ASSERT_TRUE(sink->wait_for(3, 0ms));
    for (const auto& f : sink->frames()) {
        EXPECT_TRUE(f.failed);
        EXPECT_TRUE(f.frame.incomplete);
    }
    EXPECT_EQ(channel->pending_frames(), 0u);
    EXPECT_EQ(channel->transfer_queue().pending_count(), 0u);
    EXPECT_EQ(channel->transfer_queue().free_count(), 0u);
    // Cancelled transfers leave a halt-cleared endpoint behind, once.
    EXPECT_EQ((*cam)->halt_clears(u3v::stream_endpoint), 1u);
    EXPECT_EQ(sink->queue_one(), std::make_error_code(std::errc::invalid_argument));
}

// A stop whose cancels libusb refuses still returns (after the queue's
// bound) and hands every buffer back failed: the released stream interface
// ended the requests first, so the sink's freeing of each buffer cannot meet
// a late write (AddressSanitizer would report it). Without the bound this
// stop waits for good; the test then fails instead of hanging.
TEST_F(stream_channel_on_emulated_camera, a_stop_whose_cancels_libusb_refuses_returns_and_hands_every_buffer_back)
{
    start_camera(sized(128, 32));
    auto claimed = dev.claim_interface(stream.number);
    ASSERT_TRUE(claimed.has_value());
    auto ops = libusb_wrapper::bulk_queue_stream_base::libusb_transfer_ops;
    ops.cancel = [](libusb_transfer*) { return int{LIBUSB_ERROR_OTHER}; };
    channel = std::make_unique<libusb_stream_channel>(*registers, dev, std::move(*claimed), stream.endpoint,
                                                      u3v::layout::sirm_base, 0, ops);
    sink->channel = channel.get();
    ASSERT_TRUE(channel->open(sink.get(), 3, 0).has_value());
    ASSERT_FALSE(channel->remote_device_start());
    queue_frames(3);

    auto stopped = std::async(std::launch::async, [this] { channel->stop(); });
    if (stopped.wait_for(20s) != std::future_status::ready) {
        ADD_FAILURE() << "the stop still waits after 20 s";
        std::_Exit(1);  // the stopping thread cannot be ended: a hang would only end in the test's timeout
    }
    ASSERT_TRUE(sink->wait_for(3, 0ms));
    for (const auto& f : sink->frames())
        EXPECT_TRUE(f.failed);
    EXPECT_EQ(channel->pending_frames(), 0u);
    EXPECT_EQ(channel->transfer_queue().pending_count(), 0u);
    EXPECT_EQ(channel->transfer_queue().overdue_cancellations(), 1u);
}

// Transfers libusb does not give back by the end of the stop's bound (here
// never submitted, so nothing can bring them back) leave their frames
// unfinished: no buffer is handed back while the kernel might still write
// into it. The close of the device handle proves it can not, and then every
// frame comes back failed.
TEST_F(stream_channel_on_emulated_camera, a_stop_past_its_bound_keeps_the_buffers_libusb_holds_until_the_handle_closes)
{
    start_camera(sized(128, 32));
    auto claimed = dev.claim_interface(stream.number);
    ASSERT_TRUE(claimed.has_value());
    auto ops = libusb_wrapper::bulk_queue_stream_base::libusb_transfer_ops;
    ops.submit = [](libusb_transfer*) { return 0; };
    channel = std::make_unique<libusb_stream_channel>(*registers, dev, std::move(*claimed), stream.endpoint,
                                                      u3v::layout::sirm_base, 0, ops);
    sink->channel = channel.get();
    ASSERT_TRUE(channel->open(sink.get(), 2, 0).has_value());
    queue_frames(2);
    const std::size_t transfers = channel->transfer_queue().pending_count();
    ASSERT_GT(transfers, 0u);

    auto stopped = std::async(std::launch::async, [this] { channel->stop(); });
    if (stopped.wait_for(20s) != std::future_status::ready) {
        ADD_FAILURE() << "the stop still waits after 20 s";
        std::_Exit(1);  // the stopping thread cannot be ended: a hang would only end in the test's timeout
    }
    EXPECT_TRUE(sink->frames().empty()) << "a buffer went back while libusb still held a transfer into it";
    EXPECT_EQ(channel->overdue_transfers(), transfers);

    channel->release_overdue_after_close();
    ASSERT_TRUE(sink->wait_for(2, 0ms));
    for (const auto& f : sink->frames())
        EXPECT_TRUE(f.failed);
    EXPECT_EQ(channel->overdue_transfers(), 0u);
    EXPECT_EQ(channel->pending_frames(), 0u);
}

// A cancellation gives up on a completion still running past its bound
// (here the receiver's, held) and leaves it to finish on its own thread;
// none after it waits for that completion again. Before, a stop cancelled
// twice (the frames, then the queue) and each pass waited the whole bound
// for the same transfer, releasing the stream interface each time, while
// every other call of the stream waited behind it; a flush before the stop
// added a third pass.
TEST_F(stream_channel_on_emulated_camera, a_completion_given_up_on_is_not_waited_for_again)
{
    struct given_up_case {
        const char* name;
        bool flush_first;
    };
    const given_up_case cases[] = {
        {"stop", false},
        {"flush, then stop", true},
    };
    start_camera(sized(128, 32));
    for (const given_up_case& c : cases) {
        SCOPED_TRACE(c.name);
        auto claimed = dev.claim_interface(stream.number);
        ASSERT_TRUE(claimed.has_value());
        auto ops = libusb_wrapper::bulk_queue_stream_base::libusb_transfer_ops;
        // A clearing is a synchronous request: libusb completes it on the
        // event thread, which the held completion keeps busy.
        ops.clear_halt = [](libusb_device_handle*, unsigned char) { return 0; };
        channel = std::make_unique<libusb_stream_channel>(*registers, dev, std::move(*claimed), stream.endpoint,
                                                          u3v::layout::sirm_base, 0, ops);
        sink->channel = channel.get();
        ASSERT_TRUE(channel->open(sink.get(), 3, 0).has_value());
        sink->hold_frames(true);
        const std::size_t finished_before = sink->frames().size();
        ASSERT_NO_FATAL_FAILURE(queue_frames(1));

        auto stopped = std::async(std::launch::async, [&] {
            if (c.flush_first)
                channel->flush_frames();
            channel->stop();
        });
        if (stopped.wait_for(60s) != std::future_status::ready) {
            ADD_FAILURE() << "the stop still waits after 60 s";
            std::_Exit(1);  // the stopping thread cannot be ended: a hang would only end in the test's timeout
        }
        EXPECT_EQ(channel->transfer_queue().overdue_cancellations(), 1u)
            << "cancellations that waited past their first share of the bound";
        EXPECT_EQ(channel->overdue_transfers(), 1u) << "the running completion counts as overdue until it ends";
        EXPECT_EQ(sink->frames().size(), finished_before) << "a buffer went back while its completion ran";

        sink->hold_frames(false);
        ASSERT_TRUE(sink->wait_for(finished_before + 1, 20s));
        EXPECT_TRUE(sink->frames().back().failed);
        channel.reset();  // waits for the completion to end
        EXPECT_EQ(sink->buffers_held(), 0u);
    }
}

// Submissions to let through before one is refused (then all go through again).
std::atomic<int> submissions_before_refusal{-1};

int submit_refusing_one(libusb_transfer* transfer)
{
    if (submissions_before_refusal.fetch_sub(1) == 0)
        return LIBUSB_ERROR_NO_MEM;
    return libusb_submit_transfer(transfer);
}

// A frame whose submission fails part-way withdraws what it submitted. When
// the host does not end those requests, the submitter does not wait for
// them for good: after its bound the frame stays accepted, its buffer with
// the channel, and it finishes as failed once the transfers are back (here
// at the stop, whose release of the interface ends them). Without the bound
// the submission waits for ever; the test then fails instead of hanging.
TEST_F(stream_channel_on_emulated_camera, a_submission_failing_part_way_waits_for_its_withdrawn_transfers_with_a_bound)
{
    start_camera(sized(128, 32));
    (*cam)->keep_discarded_stream_requests(true);
    auto claimed = dev.claim_interface(stream.number);
    ASSERT_TRUE(claimed.has_value());
    auto ops = libusb_wrapper::bulk_queue_stream_base::libusb_transfer_ops;
    ops.submit = &submit_refusing_one;
    channel = std::make_unique<libusb_stream_channel>(*registers, dev, std::move(*claimed), stream.endpoint,
                                                      u3v::layout::sirm_base, 0, ops);
    sink->channel = channel.get();
    ASSERT_TRUE(channel->open(sink.get(), 3, 0).has_value());
    // Leader and payload go out, the trailer is refused.
    submissions_before_refusal = 2;

    auto queued = std::async(std::launch::async, [this] { return sink->queue_one(); });
    if (queued.wait_for(20s) != std::future_status::ready) {
        ADD_FAILURE() << "the submission still waits for its withdrawn transfers after 20 s";
        std::_Exit(1);  // the waiting thread cannot be ended: a hang would only end in the test's timeout
    }
    EXPECT_FALSE(queued.get()) << "accepted: its buffer is the channel's until the transfers are back";
    EXPECT_TRUE(sink->frames().empty()) << "a buffer went back while transfers into it were pending";
    EXPECT_EQ(channel->pending_frames(), 1u);

    auto stopped = std::async(std::launch::async, [this] { channel->stop(); });
    if (stopped.wait_for(20s) != std::future_status::ready) {
        ADD_FAILURE() << "the stop still waits after 20 s";
        std::_Exit(1);
    }
    ASSERT_TRUE(sink->wait_for(1, 0ms));
    EXPECT_TRUE(sink->frames().at(0).failed);
    EXPECT_EQ(channel->pending_frames(), 0u);
    EXPECT_EQ(channel->overdue_transfers(), 0u);
    submissions_before_refusal = -1;
}

TEST_F(stream_channel_on_emulated_camera, payload_short_of_one_transfer_completes_as_the_trailer_says)
{
    usb_camera::camera_options options = sized(128, 32);
    start_camera(options);
    open_channel();
    usb_camera::frame_fault fault;
    fault.truncate_payload = 1000;
    (*cam)->queue_frame_faults(fault);
    queue_frames(1);
    single_frame();
    ASSERT_TRUE(sink->wait_for(1));
    const auto f = sink->frames().at(0);
    EXPECT_FALSE(f.failed);
    EXPECT_EQ(f.frame.payload_bytes_received, 1000u);
    EXPECT_EQ(f.image.valid_payload_size, 1000u);
    EXPECT_FALSE(f.frame.incomplete);
}

// Faults of one frame as the camera sends it, and what the frame becomes.
struct bad_frame_row {
    const char* name;
    usb_camera::frame_fault fault;
};

const bad_frame_row bad_frames[] = {
    {"short_frame_trailer_in_a_payload_transfer", {.truncate_payload = 1000}},
    {"missing_payload_trailer_after_the_leader", {.truncate_payload = 0}},
    {"corrupted_leader", {.bad_leader_magic = true}},
    {"corrupted_trailer", {.bad_trailer_magic = true}},
    {"no_leader", {.drop_leader = true}},
    {"frame_lost_in_the_camera", {.drop_frame = true}},
};

// Every frame the sink got, by block id: bad ones incomplete, the ones that
// may have lost their start to a bad one before them anything, every other
// one intact; the statistics of the last (good) frame count every block id up
// to it exactly once.
void expect_good_frames_intact_and_counts_adding_up(const std::vector<finished_frame>& frames,
                                                    const std::vector<std::uint64_t>& bad_ids,
                                                    const std::vector<std::uint64_t>& maybe_damaged_ids,
                                                    std::uint64_t last_block_id)
{
    std::map<std::uint64_t, const finished_frame*> by_id;
    for (const auto& f : frames) {
        if (!f.failed)
            by_id[f.frame.block_id] = &f;
    }
    for (std::uint64_t id = 0; id <= last_block_id; ++id) {
        SCOPED_TRACE(id);
        const bool bad = std::ranges::find(bad_ids, id) != bad_ids.end();
        const auto found = by_id.find(id);
        if (bad) {
            if (found != by_id.end()) {
                EXPECT_TRUE(found->second->frame.incomplete);
            }
            continue;
        }
        if (std::ranges::find(maybe_damaged_ids, id) != maybe_damaged_ids.end()) {
            // Whatever it lost, a frame handed on as complete holds its block's bytes.
            if (found != by_id.end() && !found->second->frame.incomplete) {
                EXPECT_TRUE(found->second->pattern_matches);
            }
            continue;
        }
        ASSERT_NE(found, by_id.end());
        EXPECT_FALSE(found->second->frame.incomplete);
        EXPECT_TRUE(found->second->pattern_matches);
    }
    const stream_channel_statistics& last = by_id.at(last_block_id)->statistics;
    EXPECT_EQ(last.delivered + last.skipped + last.underrun, last_block_id + 1);
}

TEST_F(stream_channel_on_emulated_camera, after_a_bad_frame_the_next_good_frame_arrives_intact)
{
    // Four payload transfers per frame, one frame at a time: a frame the
    // camera cuts short or damages is handed on incomplete, its remaining
    // transfers are withdrawn, and the next frame starts clean.
    for (const auto& r : bad_frames) {
        SCOPED_TRACE(r.name);
        start_camera(sized(128, 32));
        open_channel(1024);
        ASSERT_EQ(channel->payload_transfers_per_frame(), 4u);
        sink->allow_refills(100);
        queue_frames(3);
        (*cam)->queue_frame_faults({});
        (*cam)->queue_frame_faults(r.fault);
        std::size_t expected = 0;
        for (std::uint64_t frame = 0; frame < 4; ++frame) {
            single_frame();
            if (frame == 1 && r.fault.drop_frame) {
                for (int i = 0; i < 500 && (*cam)->next_block_id() == frame; ++i)
                    std::this_thread::sleep_for(2ms);
                ASSERT_EQ((*cam)->next_block_id(), frame + 1);
            } else {
                ASSERT_TRUE(sink->wait_for(++expected)) << frame;
            }
        }
        ASSERT_NO_FATAL_FAILURE(expect_good_frames_intact_and_counts_adding_up(sink->frames(), {1}, {}, 3));
        if (!r.fault.drop_frame) {
            const auto bad = sink->frames().at(1);
            EXPECT_FALSE(bad.failed);
            EXPECT_TRUE(bad.frame.incomplete);
            EXPECT_EQ(bad.frame.block_id, 1u);
        }
        ASSERT_FALSE(registers->write_u32(u3v::feature::acquisition_stop, 1));
        TearDown();
        sink = std::make_unique<frame_sink>();
    }
}

TEST_F(stream_channel_on_emulated_camera, a_stream_with_bad_frames_between_good_ones_keeps_counting_every_block)
{
    // The camera streams on its own with every kind of bad frame among good
    // ones. When the camera runs ahead of the host (a slow or instrumented
    // build), the frames after a bad one may lose their start too (their
    // leaders fall into transfers that were being withdrawn) until the host
    // is back in step: a frame handed on as complete always holds its
    // block's bytes, every bad frame is incomplete, the stream is back in
    // step once the camera streams cleanly again, and the counts cover every
    // block id once. The camera keeps every frame it cannot send yet (a
    // loaded machine can keep the host several frames behind): a block it
    // dropped for want of room would be missing however the host did.
    usb_camera::camera_options options = sized(128, 32);
    options.frame_interval = 30ms;
    options.frame_buffer_count = 64;
    start_camera(options);
    open_channel(1024);
    sink->allow_refills(1000);
    queue_frames(3);
    std::vector<std::uint64_t> bad;
    std::vector<std::uint64_t> maybe_damaged;
    std::uint64_t block = 0;
    for (const auto& r : bad_frames) {
        (*cam)->queue_frame_faults({}, 2);
        (*cam)->queue_frame_faults(r.fault);
        maybe_damaged.push_back(block);
        maybe_damaged.push_back(block + 1);
        bad.push_back(block + 2);
        block += 3;
    }
    // Clean frames at the end: the stream is back in step for the last one.
    // A loaded machine can keep the host behind the camera for several
    // frames, so the clean run is long enough to cover that.
    constexpr std::uint64_t clean_frames = 20;
    (*cam)->queue_frame_faults({}, clean_frames);
    for (std::uint64_t id = block; id < block + clean_frames - 1; ++id)
        maybe_damaged.push_back(id);
    const std::uint64_t last_block_id = block + clean_frames - 1;
    continuous();
    for (int i = 0; i < 1000; ++i) {
        const auto frames = sink->frames();
        if (std::ranges::any_of(frames, [&](const auto& f) { return f.frame.block_id >= last_block_id; }))
            break;
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_FALSE(registers->write_u32(u3v::feature::acquisition_stop, 1));
    channel->stop();
    auto frames = sink->frames();
    std::erase_if(frames, [&](const auto& f) { return f.frame.block_id > last_block_id; });
    ASSERT_NO_FATAL_FAILURE(expect_good_frames_intact_and_counts_adding_up(frames, bad, maybe_damaged, last_block_id));
}

TEST_F(stream_channel_on_emulated_camera, a_host_behind_the_camera_is_back_in_step_a_few_frames_after_a_bad_one)
{
    // The camera has a dozen frames waiting before the host queues its
    // first buffer, so every transfer the host submits is filled at once and
    // no withdrawal of a frame's remaining transfers can come before the
    // data. After a bad frame that shifts where the blocks start, the frames
    // in flight then may lose their blocks, but the stream is back in step
    // after them: every later block arrives intact.
    constexpr std::uint64_t frames_waiting = 12;
    constexpr std::uint64_t bad_block = 1;
    // The frames in flight (three) and the block the host skips to find a block's start.
    constexpr std::uint64_t frames_to_step = 4;
    for (const auto& r : bad_frames) {
        SCOPED_TRACE(r.name);
        usb_camera::camera_options options = sized(128, 32);
        options.frame_interval = 1ms;
        options.frame_buffer_count = frames_waiting;
        start_camera(options);
        open_channel(1024);
        ASSERT_EQ(channel->payload_transfers_per_frame(), 4u);
        (*cam)->queue_frame_faults({}, bad_block);
        (*cam)->queue_frame_faults(r.fault);
        for (std::uint64_t block = 0; block < frames_waiting; ++block) {
            single_frame();
            for (int i = 0; i < 2500 && (*cam)->next_block_id() == block; ++i)
                std::this_thread::sleep_for(1ms);
            ASSERT_EQ((*cam)->next_block_id(), block + 1);
        }
        const std::uint64_t last_block_id = frames_waiting - 1;

        sink->allow_refills(1000);
        queue_frames(3);
        for (int i = 0; i < 500; ++i) {
            const auto frames = sink->frames();
            if (std::ranges::any_of(frames, [&](const auto& f) { return f.frame.block_id >= last_block_id; }))
                break;
            std::this_thread::sleep_for(10ms);
        }
        channel->stop();
        std::vector<std::uint64_t> maybe_damaged;
        for (std::uint64_t id = bad_block + 1; id <= bad_block + frames_to_step; ++id)
            maybe_damaged.push_back(id);
        ASSERT_NO_FATAL_FAILURE(
            expect_good_frames_intact_and_counts_adding_up(sink->frames(), {bad_block}, maybe_damaged, last_block_id));
        TearDown();
        sink = std::make_unique<frame_sink>();
    }
}

TEST_F(stream_channel_on_emulated_camera, a_stall_fails_the_pending_frames_and_the_halt_is_cleared_once)
{
    start_camera(sized(128, 32));
    open_channel();
    queue_frames(3);
    (*cam)->stall_endpoint(u3v::stream_endpoint);
    ASSERT_TRUE(sink->wait_for(3));
    for (const auto& f : sink->frames())
        EXPECT_TRUE(f.failed);
    EXPECT_EQ(channel->pending_frames(), 0u);
    EXPECT_EQ((*cam)->halt_clears(u3v::stream_endpoint), 0u);

    // Once every stalled transfer is back, the next frame waits for the
    // halt's clearing (on the queue's own thread), goes out and streams again.
    ASSERT_TRUE(no_transfer_pending());
    queue_frames(1);
    for (int i = 0; i < 2500 && (*cam)->halt_clears(u3v::stream_endpoint) == 0; ++i)
        std::this_thread::sleep_for(2ms);
    EXPECT_EQ((*cam)->halt_clears(u3v::stream_endpoint), 1u);
    single_frame();
    ASSERT_TRUE(sink->wait_for(4));
    const auto f = sink->frames().at(3);
    EXPECT_FALSE(f.failed);
    EXPECT_TRUE(f.pattern_matches);
    EXPECT_EQ((*cam)->halt_clears(u3v::stream_endpoint), 1u);
}

TEST_F(stream_channel_on_emulated_camera, an_overflow_fails_the_frame_after_its_trailer_is_back)
{
    // 641 x 16 bytes is no multiple of the 1024-byte packet: the payload
    // transfer ends exactly at the buffer's end, and babble overflows it.
    start_camera(sized(641, 16));
    open_channel();
    usb_camera::frame_fault fault;
    fault.extra_payload = 2048;
    (*cam)->queue_frame_faults(fault);
    queue_frames(1);
    single_frame();
    ASSERT_TRUE(sink->wait_for(1));
    EXPECT_TRUE(sink->frames().at(0).failed);
    EXPECT_TRUE(no_transfer_pending());

    queue_frames(1);
    single_frame();
    ASSERT_TRUE(sink->wait_for(2));
    const auto f = sink->frames().at(1);
    EXPECT_FALSE(f.failed);
    EXPECT_TRUE(f.pattern_matches);
    EXPECT_EQ(f.frame.block_id, 1u);
}

TEST_F(stream_channel_on_emulated_camera, a_delayed_trailer_holds_the_frame_until_it_arrives)
{
    start_camera(sized(128, 32));
    open_channel();
    usb_camera::frame_fault fault;
    fault.trailer_delay = 400ms;
    (*cam)->queue_frame_faults(fault);
    queue_frames(1);
    single_frame();
    EXPECT_FALSE(sink->wait_for(1, 150ms));
    EXPECT_EQ(channel->pending_frames(), 1u);
    ASSERT_TRUE(sink->wait_for(1));
    const auto f = sink->frames().at(0);
    EXPECT_FALSE(f.failed);
    EXPECT_FALSE(f.frame.incomplete);
    EXPECT_TRUE(f.pattern_matches);
}

TEST_F(stream_channel_on_emulated_camera, unplug_mid_frame_fails_every_frame_and_refuses_new_ones)
{
    start_camera(sized(128, 32));
    open_channel();
    usb_camera::frame_fault fault;
    fault.drop_trailer = true;
    (*cam)->queue_frame_faults(fault);
    queue_frames(3);
    single_frame();
    for (int i = 0; i < 200 && (*cam)->frames_sent() == 0; ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ((*cam)->frames_sent(), 1u);
    bus().unplug(**cam);
    ASSERT_TRUE(sink->wait_for(3));
    for (const auto& f : sink->frames())
        EXPECT_TRUE(f.failed);
    EXPECT_EQ(channel->pending_frames(), 0u);
    EXPECT_TRUE(no_transfer_pending());
    EXPECT_EQ(sink->queue_one(), std::make_error_code(std::errc::no_such_device));
    EXPECT_EQ(channel->pending_frames(), 0u);
    channel->stop();
}

} // namespace

// The stream channel's own logic without USB: the SIRM set-up as written
// into a register memory, and the frame bookkeeping with a transfer side
// that the test completes by hand (which transfer comes back when, and how).
#include "u3v_device/stream_channel_base.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <system_error>
#include <vector>

#include "u3v_device/little_endian.h"
#include "u3v_device/u3v_device_interface.h"
#include "u3v_device/u3v_stream_packets.h"

namespace {

using namespace u3vdrv::impl;
using bytes = std::vector<std::uint8_t>;

// Base address of the simulated register block. register_memory subtracts it from the addresses it
// is given, so index 0 of its memory is address 0x20000 and the write log holds offsets such as
// 0x1C.
constexpr std::uint64_t sirm = 0x20000;

// Register memory with a log of every write, in order.
class register_memory final : public u3vdrv::u3v_device_interface {
public:
    // Lays out the registers that open() reads: the alignment exponent at 0x00, the required
    // payload size as 64 bits at 0x08, the required leader size at 0x10 and the required trailer
    // size at 0x14. The remaining bytes of the 0x100 start as zero.
    register_memory(std::uint32_t alignment_exponent, std::uint64_t payload) : memory_(0x100, 0)
    {
        // The exponent sits in the top byte of the 32-bit register. 10 is stored as 0x0A000000 and
        // stands for an alignment of 2^10 = 1024 bytes.
        store_le<std::uint32_t>(memory_, 0x00, alignment_exponent << 24);
        store_le<std::uint64_t>(memory_, 0x08, payload);
        // 52 and 32 are not multiples of 1024, so the sizes written back to 0x18 and 0x2C must be
        // rounded up to 1024. That shows the alignment applies to leader and trailer as well as to
        // the payload.
        store_le<std::uint32_t>(memory_, 0x10, 52);
        store_le<std::uint32_t>(memory_, 0x14, 32);
    }

    std::string_view get_log_id() const override { return "memory"; }
    std::expected<std::size_t, std::error_code> read_mem(std::uint64_t address, std::span<std::uint8_t> destination,
                                                         u3vdrv::mem_access_flags, std::int64_t) override
    {
        // An empty optional compares unequal to any address, so reads succeed unless a test sets
        // the field. The comparison is with the start address of the access, not with the range it
        // covers.
        if (fail_read_at == address)
            return std::unexpected(std::make_error_code(std::errc::io_error));
        const std::uint64_t offset = address - sirm;
        std::copy_n(memory_.begin() + static_cast<long>(offset), destination.size(), destination.begin());
        return destination.size();
    }
    std::expected<std::size_t, std::error_code> write_mem(std::uint64_t address, std::span<const std::uint8_t> data,
                                                          u3vdrv::mem_access_flags, std::int64_t) override
    {
        if (fail_write_at == address)
            return std::unexpected(std::make_error_code(std::errc::io_error));
        // Logged after the failure check, so a refused write leaves no entry and the log length
        // tells how far the set-up got. Four bytes of data are decoded, hence a write must be at
        // least that long.
        writes.emplace_back(address - sirm, load_le<std::uint32_t>(data, 0));
        std::copy(data.begin(), data.end(), memory_.begin() + static_cast<long>(address - sirm));
        return data.size();
    }

    std::vector<std::pair<std::uint64_t, std::uint32_t>> writes;
    std::optional<std::uint64_t> fail_read_at;
    std::optional<std::uint64_t> fail_write_at;

private:
    bytes memory_;
};

// One submission as the test sees it. Its index in the transfers vector is the handle that the
// test passes to complete() or fail(). data does not own its memory: it points into the consumer's
// buffer or into one of the channel's own.
struct submitted_transfer {
    stream_channel_frame_data* slot;
    std::uint8_t* data;
    std::uint64_t length;
    bool back = false;
};

// Records every submitted transfer; the test decides when each comes back.
class manual_channel final : public stream_channel_base {
public:
    using stream_channel_base::stream_channel_base;

    // stop() has to run here, while the overrides and the transfers vector still exist. From the
    // base destructor, virtual calls would no longer reach this class.
    ~manual_channel() override { stop(); }

    std::vector<submitted_transfer> transfers;
    // Counted from the start of each queue_frame_transfers call, not over the whole life of the
    // channel: 0 is the leader and, with the two-piece payload of the frame tests, 3 is the
    // trailer. Empty refuses nothing.
    std::optional<std::size_t> refuse_submission;  // index of the submission that fails
    std::error_code refusal = std::make_error_code(std::errc::no_such_device);
    // Has two effects: on_completion_thread() reports it, and cancel_frame_transfers() then
    // returns without bringing anything back, so the test must complete or fail the withdrawn
    // transfers itself.
    bool completion_thread = false;
    bool queue_started = false;

    // The transfer comes back with these bytes copied into its buffer.
    void complete(std::size_t index, const bytes& received)
    {
        auto& t = transfers.at(index);
        ASSERT_FALSE(t.back);
        ASSERT_LE(received.size(), t.length);
        // Marked before the base class is called, because that call can withdraw the frame's other
        // transfers and would otherwise fail this one a second time. The call can also submit new
        // transfers, which may reallocate the vector, so t is not used after it.
        t.back = true;
        std::copy(received.begin(), received.end(), t.data);
        receive_frame_entry_packet(t.slot, {t.data, received.size()}, false);
    }
    // Brings a transfer back with no data and the failure flag set. Cancellations take this same
    // path, so it is up to the channel to tell a withdrawn transfer from a broken one.
    void fail(std::size_t index)
    {
        auto& t = transfers.at(index);
        ASSERT_FALSE(t.back);
        t.back = true;
        receive_frame_entry_packet(t.slot, {}, true);
    }
    std::size_t outstanding() const
    {
        return static_cast<std::size_t>(
            std::count_if(transfers.begin(), transfers.end(), [](const auto& t) { return !t.back; }));
    }

private:
    std::error_code start_queue() override
    {
        queue_started = true;
        return {};
    }
    void stop_queue() override
    {
        cancel_pending();
        queue_started = false;
    }
    void cancel_pending() override
    {
        // Walks by index and reads the size anew each time, since fail() can lead to new
        // submissions that grow the vector and would invalidate iterators.
        for (std::size_t i = 0; i < transfers.size(); ++i) {
            if (!transfers[i].back)
                fail(i);
        }
    }
    void cancel_frame_transfers(stream_channel_frame_data& slot) override
    {
        // Waiting for cancellations would block this single thread: they come back at once.
        if (completion_thread)
            return;
        // Matches on the slot's address, so the transfers of other frames stay in flight.
        for (std::size_t i = 0; i < transfers.size(); ++i) {
            if (transfers[i].slot == &slot && !transfers[i].back)
                fail(i);
        }
    }
    bool on_completion_thread() const override { return completion_thread; }
    // Carries reads that belong to no consumer buffer, such as those that skip the rest of a
    // block. Unlike a frame's transfers they are not passed to note_transfer_submitted, and
    // refuse_submission does not affect them.
    std::error_code queue_single_transfer(stream_channel_frame_data& context, std::span<std::uint8_t> buffer) override
    {
        transfers.push_back({&context, buffer.data(), buffer.size()});
        return {};
    }
    // Submits in the order in which the camera sends a block: leader, full payload pieces, the
    // final piece if there is one, trailer. A refusal returns at once and leaves the transfers
    // submitted before it in flight, for the caller to withdraw.
    std::error_code queue_frame_transfers(stream_channel_frame_data& slot, std::uint8_t* data,
                                          std::uint64_t size) override
    {
        const std::size_t first = transfers.size();
        auto submit = [&](std::uint8_t* at, std::uint64_t length) -> std::error_code {
            // The difference is the number of transfers this call has submitted so far, which is
            // also the index of the one about to go out.
            if (refuse_submission == transfers.size() - first)
                return refusal;
            // Reached by accepted submissions alone, so the base class is told of exactly those
            // transfers that will come back.
            note_transfer_submitted(slot);
            transfers.push_back({&slot, at, length});
            return {};
        };
        if (auto e = submit(slot.leader_buffer.data(), slot.leader_buffer.size()))
            return e;
        for (std::uint64_t i = 0; i < payload_transfer_count(); ++i) {
            const std::uint64_t offset = i * payload_transfer_size();
            if (auto e = submit(data + offset, std::min(payload_transfer_size(), size - offset)))
                return e;
        }
        // Zero means the full-size pieces already cover the payload. Otherwise the aligned size is
        // cut at the end of the buffer: for 2000 bytes in pieces of 1024, the final size is 1024
        // but min(1024, 2000 - 1024) submits 976.
        if (final_transfer1_size() != 0) {
            const std::uint64_t offset = payload_transfer_count() * payload_transfer_size();
            if (auto e = submit(data + offset, std::min(final_transfer1_size(), size - offset)))
                return e;
        }
        return submit(slot.trailer_buffer.data(), slot.trailer_buffer.size());
    }
};

// Holds copies of the arguments of one callback, so a test can still check a frame's statistics
// after later frames have moved the counters on. The pixels are not copied; buffer still refers to
// the storage that was queued.
struct finished_frame {
    stream_channel_buffer buffer;
    stream_channel_image_info image;
    stream_channel_frame_info frame;
    stream_channel_statistics statistics;
    bool failed;
};

struct recording_receiver final : u3vdrv::stream_channel_frame_finished_interface {
    std::vector<finished_frame> frames;
    void frame_finished(const stream_channel_buffer& buffer, const stream_channel_image_info& image,
                        const stream_channel_frame_info& frame, const stream_channel_statistics& statistics,
                        bool failed) override
    {
        frames.push_back({buffer, image, frame, statistics, failed});
    }
};

// Builds a 52-byte image leader with the block id at 8, the payload type at 18, the timestamp at
// 20 and the image size at 32 and 36. The length field at 6 matches the real length; tests that
// need a damaged leader alter the result.
bytes leader(std::uint64_t block_id, std::uint32_t width = 100, std::uint32_t height = 10)
{
    bytes p(52, 0);
    store_le<std::uint32_t>(p, 0, stream_leader_magic);
    store_le<std::uint16_t>(p, 6, 52);
    store_le<std::uint64_t>(p, 8, block_id);
    store_le<std::uint16_t>(p, 18, payload_type_image);
    store_le<std::uint64_t>(p, 20, 777);
    store_le<std::uint32_t>(p, 28, 0x01080001);
    store_le<std::uint32_t>(p, 32, width);
    store_le<std::uint32_t>(p, 36, height);
    return p;
}

// Builds a 32-byte trailer. valid, at offset 20, is the number of payload bytes the camera says it
// sent, and a frame is judged complete against it.
bytes trailer(std::uint64_t block_id, std::uint64_t valid, std::uint32_t height = 10)
{
    bytes p(32, 0);
    store_le<std::uint32_t>(p, 0, stream_trailer_magic);
    store_le<std::uint16_t>(p, 6, 32);
    store_le<std::uint64_t>(p, 8, block_id);
    store_le<std::uint64_t>(p, 20, valid);
    store_le<std::uint32_t>(p, 28, height);
    return p;
}

// Traces 5000000 bytes with 1024 alignment: one transfer of 3145728 leaves 1854272, which rounds
// up to 1854464. The returned total is the sum of the two, 5000192, and does not include leader
// and trailer.
TEST(stream_channel_setup, programs_the_sirm_in_order)
{
    register_memory device(10, 5000000);
    recording_receiver receiver;
    manual_channel channel(device, sirm, 0);
    const auto total = channel.open(&receiver, 0, 0);
    ASSERT_TRUE(total.has_value()) << total.error().message();
    EXPECT_EQ(*total, 5000192u);
    // The stream is disabled through 0x04 before any size changes. Then come transfer size,
    // transfer count, the two final sizes, and the leader and trailer sizes. The comparison covers
    // order as well as values.
    const std::vector<std::pair<std::uint64_t, std::uint32_t>> expected{
        {0x04, 0}, {0x1C, 3145728}, {0x20, 1}, {0x24, 1854464}, {0x28, 0}, {0x18, 1024}, {0x2C, 1024}};
    EXPECT_EQ(device.writes, expected);
    EXPECT_EQ(channel.payload_transfers_per_frame(), 2u);
    EXPECT_EQ(channel.maximum_pending_frames(), 3u);
    EXPECT_EQ(channel.maximum_payload_transfer_size(), 3145728u);
    EXPECT_TRUE(channel.queue_started);
    EXPECT_EQ(channel.log_prefix(), "|memory strm #0|");

    // open() leaves the stream disabled; the 1 in SI_Control is written by this separate call.
    // EXPECT_FALSE here means no error, as the result is an error code.
    EXPECT_FALSE(channel.remote_device_start());
    EXPECT_EQ(device.writes.back(), (std::pair<std::uint64_t, std::uint32_t>{0x04, 1}));
}

// Each row breaks the set-up at a different point. The write count shows where it stopped, and
// queue_started shows that transfers are not started on a stream that was only partly programmed.
TEST(stream_channel_setup, failures_stop_the_set_up)
{
    struct row {
        const char* name;
        std::uint32_t exponent;
        std::uint64_t payload;
        std::uint64_t maximum;
        std::optional<std::uint64_t> fail_read;
        std::optional<std::uint64_t> fail_write;
        std::errc error;
        std::size_t writes;  // SI_Control = 0 is always the first
    };
    // With the write to 0x24 refused, the three logged writes are 0x04, 0x1C and 0x20. In the last
    // row 2000 rounds up to 2048, and three such pieces end at 6144, past the 6001-byte payload,
    // so nothing follows the disable.
    const row rows[] = {
        {"alignment_exponent_31", 31, 1000, 0, {}, {}, std::errc::value_too_large, 1},
        {"si_info_unreadable", 10, 1000, 0, sirm + 0x00, {}, std::errc::io_error, 1},
        {"payload_unreadable", 10, 1000, 0, sirm + 0x08, {}, std::errc::io_error, 1},
        {"si_control_unwritable", 10, 1000, 0, {}, sirm + 0x04, std::errc::io_error, 0},
        {"final_transfer_unwritable", 10, 5000000, 0, {}, sirm + 0x24, std::errc::io_error, 3},
        {"split_past_the_buffer", 10, 6001, 2000, {}, {}, std::errc::invalid_argument, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        register_memory device(r.exponent, r.payload);
        device.fail_read_at = r.fail_read;
        device.fail_write_at = r.fail_write;
        manual_channel channel(device, sirm, 0);
        const auto total = channel.open(nullptr, 0, r.maximum);
        ASSERT_FALSE(total.has_value());
        EXPECT_EQ(total.error(), std::make_error_code(r.error));
        EXPECT_EQ(device.writes.size(), r.writes);
        EXPECT_FALSE(channel.queue_started);
    }
}

// Zero means no change rather than no limit: the first channel stays at 3 frames and 3145728
// bytes. The second one shows that nonzero values replace both.
TEST(stream_channel_setup, zero_maxima_keep_the_current_values)
{
    register_memory device(10, 1000000);
    manual_channel channel(device, sirm, 1);
    ASSERT_TRUE(channel.open(nullptr, 0, 0));
    EXPECT_EQ(channel.maximum_pending_frames(), 3u);
    EXPECT_EQ(channel.maximum_payload_transfer_size(), 3145728u);
    manual_channel other(device, sirm, 1);
    ASSERT_TRUE(other.open(nullptr, 5, 4096));
    EXPECT_EQ(other.maximum_pending_frames(), 5u);
    EXPECT_EQ(other.maximum_payload_transfer_size(), 4096u);
}

// A channel opened for 2000-byte frames cut into 1024 + 976 (final 1024 aligned).
class stream_channel_frames : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(channel.open(&receiver, 3, 1024));
        ASSERT_EQ(channel.payload_transfers_per_frame(), 2u);
    }
    // The result borrows the storage, which must outlive the frame and must not be resized while
    // it is queued. The context has to be nonzero, since queue_frame refuses 0.
    stream_channel_buffer buffer_for(bytes& storage, std::uint64_t context)
    {
        return {context, storage.data(), storage.size()};
    }
    // Queues one frame into storage and brings back its four transfers: the
    // given first and last, and payload of 1024 and second_piece bytes.
    void run_frame(bytes& storage, std::uint64_t context, const bytes& first, std::size_t second_piece,
                   const bytes& last)
    {
        // Clearing makes the new frame's transfers start at index 0 again. It requires that
        // nothing is in flight, because a cleared transfer could no longer be completed or
        // cancelled.
        channel.transfers.clear();
        ASSERT_FALSE(channel.queue_frame(buffer_for(storage, context)));
        channel.complete(0, first);
        channel.complete(1, bytes(1024, 1));
        channel.complete(2, bytes(second_piece, 2));
        channel.complete(3, last);
    }

    // Declared before the channel: its destruction still finishes frames into them.
    register_memory device{10, 2000};
    recording_receiver receiver;
    bytes image_a = bytes(2000, 0);
    bytes image_b = bytes(2000, 0);
    manual_channel channel{device, sirm, 0};
};

// The leader and trailer transfers use the aligned 1024 bytes and not 52 and 32. The two payload
// pieces must be adjacent in the consumer's buffer, with no gap and no overlap.
TEST_F(stream_channel_frames, submits_leader_payload_and_trailer_in_order)
{
    ASSERT_FALSE(channel.queue_frame(buffer_for(image_a, 1)));
    ASSERT_EQ(channel.transfers.size(), 4u);
    EXPECT_EQ(channel.transfers[0].length, 1024u);
    EXPECT_EQ(channel.transfers[1].data, image_a.data());
    EXPECT_EQ(channel.transfers[1].length, 1024u);
    EXPECT_EQ(channel.transfers[2].data, image_a.data() + 1024);
    EXPECT_EQ(channel.transfers[2].length, 976u);  // cut at the buffer's end
    EXPECT_EQ(channel.transfers[3].length, 1024u);
    EXPECT_EQ(channel.pending_frames(), 1u);
}

// The receiver hears nothing until the fourth transfer is back, although the payload is already
// whole after the third. The checks on bytes 1023 and 1999 look at the last byte of each piece and
// so prove both landed at the right offset.
TEST_F(stream_channel_frames, a_complete_frame_reaches_the_receiver)
{
    ASSERT_FALSE(channel.queue_frame(buffer_for(image_a, 11)));
    channel.complete(0, leader(1));
    channel.complete(1, bytes(1024, 0xA1));
    channel.complete(2, bytes(976, 0xA2));
    EXPECT_TRUE(receiver.frames.empty());
    channel.complete(3, trailer(1, 2000));
    ASSERT_EQ(receiver.frames.size(), 1u);
    const auto& f = receiver.frames[0];
    EXPECT_FALSE(f.failed);
    EXPECT_FALSE(f.frame.incomplete);
    EXPECT_EQ(f.buffer.user_context, 11u);
    EXPECT_EQ(f.frame.block_id, 1u);
    EXPECT_EQ(f.frame.device_timestamp, 777u);
    EXPECT_EQ(f.frame.payload_bytes_received, 2000u);
    EXPECT_EQ(f.image.size_x, 100u);
    EXPECT_EQ(f.image.pixel_format, 0x01080001u);
    EXPECT_EQ(f.image.preset, 4u);
    EXPECT_EQ(f.image.valid_payload_size, 2000u);
    EXPECT_EQ(f.statistics.delivered, 1u);
    EXPECT_EQ(image_a[1023], 0xA1);
    EXPECT_EQ(image_a[1999], 0xA2);
    EXPECT_EQ(channel.pending_frames(), 0u);
}

// A short payload alone does not make a frame incomplete. With 1024 + 500 = 1524 bytes received, a
// trailer that states 1524 makes the frame complete, while one that states 2000 makes it
// incomplete.
TEST_F(stream_channel_frames, completeness_follows_the_bytes_the_camera_promised)
{
    struct row {
        const char* name;
        std::size_t second_piece;
        std::uint64_t valid_in_trailer;
        bool incomplete;
    };
    const row rows[] = {
        {"every_byte_of_the_required_payload", 976, 2000, false},
        {"short_but_trailer_says_so", 500, 1524, false},
        {"short_of_what_the_trailer_says", 500, 2000, true},
    };
    std::uint64_t block = 1;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        receiver.frames.clear();
        ASSERT_NO_FATAL_FAILURE(
            run_frame(image_a, 5, leader(block), r.second_piece, trailer(block, r.valid_in_trailer)));
        ++block;
        ASSERT_EQ(receiver.frames.size(), 1u);
        EXPECT_EQ(receiver.frames[0].frame.incomplete, r.incomplete);
    }
}

TEST_F(stream_channel_frames, a_damaged_leader_or_trailer_leaves_the_frame_incomplete_with_only_its_payload_counted)
{
    // Bytes without a valid leader or trailer land in the channel's own
    // leader and trailer buffers, not in the consumer's: counting them would
    // report more filled bytes than the consumer's buffer holds.
    bytes short_leader = leader(3);
    short_leader.resize(10);
    bytes wrong_type = leader(3);
    store_le<std::uint16_t>(wrong_type, 18, 0x0003);
    bytes short_trailer = trailer(3, 2000);
    short_trailer.resize(4);
    struct row {
        const char* name;
        bytes first;
        bytes last;
    };
    // The payload transfers are the same in every row, 1024 + 976 bytes, so the count must stay at
    // 2000. In the last row, counting the 1000 and 900 unmarked bytes too would give 3900.
    const row rows[] = {
        {"ten_byte_leader", short_leader, trailer(3, 2000)},
        {"unknown_leader_type", wrong_type, trailer(3, 2000)},
        {"four_byte_trailer", leader(3), short_trailer},
        {"three_byte_packet", bytes{1, 2, 3}, trailer(3, 2000)},
        {"leader_of_unmarked_bytes", bytes(1024, 0x11), trailer(4, 2000)},
        {"trailer_of_unmarked_bytes", leader(4), bytes(1024, 0x22)},
        {"both_unmarked", bytes(1000, 0x33), bytes(900, 0x44)},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        receiver.frames.clear();
        ASSERT_NO_FATAL_FAILURE(run_frame(image_a, 5, r.first, 976, r.last));
        ASSERT_EQ(receiver.frames.size(), 1u);
        EXPECT_FALSE(receiver.frames[0].failed);
        EXPECT_TRUE(receiver.frames[0].frame.incomplete);
        EXPECT_EQ(receiver.frames[0].frame.payload_bytes_received, 2000u);
    }
}

TEST_F(stream_channel_frames, a_block_that_ends_before_its_last_transfer_ends_the_frame_there)
{
    // A leader whose length field says 60 while 52 bytes arrived. It must be treated as damaged,
    // even though its other fields are intact.
    const auto long_leader = [](std::uint64_t block) {
        bytes p = leader(block);
        store_le<std::uint16_t>(p, 6, 60);  // states more bytes than it has
        return p;
    };
    struct row {
        const char* name;
        // Lists just the transfers the camera fills. The ones after them are withdrawn by the
        // channel and come back at once, because completion_thread is false in this fixture.
        std::function<std::vector<bytes>(std::uint64_t block)> received;  // transfers 0 .. with data
        std::uint64_t payload_bytes;
    };
    const row rows[] = {
        {"trailer_in_the_first_payload_transfer", [](auto b) { return std::vector{leader(b), trailer(b, 0)}; }, 0},
        {"trailer_in_the_last_payload_transfer",
         [](auto b) { return std::vector{leader(b), bytes(1024, 1), trailer(b, 1024)}; }, 1024},
        {"next_leader_in_a_payload_transfer", [](auto b) { return std::vector{leader(b), leader(b + 1)}; }, 0},
        {"next_leader_in_the_trailer_transfer",
         [](auto b) { return std::vector{leader(b), bytes(1024, 1), bytes(976, 2), leader(b + 1)}; }, 2000},
        {"trailer_of_another_block",
         [](auto b) { return std::vector{leader(b), bytes(1024, 1), bytes(976, 2), trailer(b + 1, 2000)}; }, 2000},
        {"data_in_the_leader_transfer",
         [](auto b) { return std::vector{bytes(52, 7), bytes(1024, 1), bytes(976, 2), trailer(b, 2000)}; }, 2000},
        {"leader_longer_than_its_bytes",
         [&](auto b) { return std::vector{long_leader(b), bytes(1024, 1), bytes(976, 2), trailer(b, 2000)}; }, 2000},
    };
    std::uint64_t block = 1;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        receiver.frames.clear();
        channel.transfers.clear();
        ASSERT_FALSE(channel.queue_frame(buffer_for(image_a, 5)));
        const std::vector<bytes> received = r.received(block);
        for (std::size_t i = 0; i < received.size(); ++i)
            channel.complete(i, received[i]);
        // Whatever the frame did not use was withdrawn: nothing is left in flight.
        EXPECT_EQ(channel.outstanding(), 0u);
        ASSERT_EQ(receiver.frames.size(), 1u);
        const auto& f = receiver.frames[0];
        // Withdrawn transfers come back as failures, yet the frame is reported as incomplete and
        // not as failed: the channel ended it on purpose.
        EXPECT_FALSE(f.failed);
        EXPECT_TRUE(f.frame.incomplete);
        // The id must be known from whichever end is usable. In the two rows without a valid
        // leader it comes from the trailer; where the trailer is missing or foreign it comes from
        // the leader.
        EXPECT_EQ(f.frame.block_id, block);
        EXPECT_EQ(f.frame.payload_bytes_received, r.payload_bytes);
        // Never more bytes claimed than arrived.
        EXPECT_LE(f.image.valid_payload_size, f.frame.payload_bytes_received);
        // Each block counted once: the ids so far, none skipped.
        EXPECT_EQ(f.statistics.delivered, block);
        EXPECT_EQ(f.statistics.skipped, 0u);
        EXPECT_EQ(channel.pending_frames(), 0u);
        EXPECT_EQ(channel.frame_slot_count(), 1u);
        // Each row uses two ids, one for the cut frame and block - 1 below for an intact one. Row
        // one uses 1 and 2, row two 3 and 4, so the delivered count equals the block id when it is
        // checked.
        block += 2;
        // The next block's id, whose leader may have been lost to this frame, is skipped
        // by the camera here too, so every row starts from a gap of one.
        receiver.frames.clear();
        ASSERT_NO_FATAL_FAILURE(run_frame(image_b, 6, leader(block - 1), 976, trailer(block - 1, 2000)));
        ASSERT_EQ(receiver.frames.size(), 1u);
        EXPECT_FALSE(receiver.frames[0].frame.incomplete);
    }
}

// Unlike an early end of a block, a failed transfer does not withdraw its siblings: 2 and 3 are
// still completed by hand afterwards. The buffer may go back to the consumer only once the last of
// the four has returned.
TEST_F(stream_channel_frames, a_failed_transfer_keeps_the_buffer_until_every_sibling_is_back)
{
    ASSERT_FALSE(channel.queue_frame(buffer_for(image_a, 7)));
    channel.complete(0, leader(1));
    channel.fail(1);
    // The camera may still write into the buffer through transfers 2 and 3.
    EXPECT_TRUE(receiver.frames.empty());
    EXPECT_EQ(channel.pending_frames(), 1u);
    channel.complete(2, bytes(976, 2));
    EXPECT_TRUE(receiver.frames.empty());
    channel.complete(3, trailer(1, 2000));
    ASSERT_EQ(receiver.frames.size(), 1u);
    EXPECT_TRUE(receiver.frames[0].failed);
    EXPECT_TRUE(receiver.frames[0].frame.incomplete);
    // A failed frame does not count as delivered, even though its leader and trailer both arrived.
    EXPECT_EQ(receiver.frames[0].statistics.delivered, 0u);
    EXPECT_EQ(channel.pending_frames(), 0u);
    // The slot is free again: the next frame reuses it.
    ASSERT_FALSE(channel.queue_frame(buffer_for(image_b, 8)));
    EXPECT_EQ(channel.frame_slot_count(), 1u);
}

// Both checks come before a slot is taken, so a refused call changes nothing. image_a is large
// enough, which leaves the zero context as the sole reason for the second refusal.
TEST_F(stream_channel_frames, buffer_smaller_than_the_payload_is_refused_without_a_slot)
{
    bytes small(1999, 0);
    EXPECT_EQ(channel.queue_frame(buffer_for(small, 1)), std::make_error_code(std::errc::message_size));
    EXPECT_EQ(channel.queue_frame(buffer_for(image_a, 0)), std::make_error_code(std::errc::invalid_argument));
    EXPECT_TRUE(channel.transfers.empty());
    EXPECT_EQ(channel.frame_slot_count(), 0u);
    EXPECT_EQ(channel.pending_frames(), 0u);
}

// Outside the completion thread a refusal is undone before queue_frame returns. With refused_at 2,
// the leader and the first payload piece are already out and are cancelled at once. The error code
// alone hands the buffer back; a callback as well would return it twice.
TEST_F(stream_channel_frames, refused_submission_returns_the_buffer_with_nothing_in_flight)
{
    struct row {
        const char* name;
        std::size_t refused_at;
    };
    const row rows[] = {{"leader", 0}, {"first_payload", 1}, {"final_payload", 2}, {"trailer", 3}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        channel.transfers.clear();
        channel.refuse_submission = r.refused_at;
        EXPECT_EQ(channel.queue_frame(buffer_for(image_a, 9)), channel.refusal);
        EXPECT_EQ(channel.outstanding(), 0u);
        EXPECT_TRUE(receiver.frames.empty());
        EXPECT_EQ(channel.pending_frames(), 0u);
    }
    // The pending count did not wrap: a later frame still counts as one.
    channel.refuse_submission.reset();
    channel.transfers.clear();
    ASSERT_FALSE(channel.queue_frame(buffer_for(image_a, 9)));
    EXPECT_EQ(channel.pending_frames(), 1u);
    EXPECT_EQ(channel.frame_slot_count(), 1u);
}

// On the completion thread the channel cannot wait for cancellations, so queue_frame reports
// success and the buffer comes back through the receiver. With submission 2 refused, transfers 0
// and 1 are in flight, and the frame finishes when the second of them returns.
TEST_F(stream_channel_frames, refusal_on_the_event_thread_finishes_the_frame_as_failed_later)
{
    channel.completion_thread = true;
    channel.refuse_submission = 2;
    EXPECT_FALSE(channel.queue_frame(buffer_for(image_a, 9)));
    EXPECT_EQ(channel.pending_frames(), 1u);
    EXPECT_TRUE(receiver.frames.empty());
    channel.fail(0);
    EXPECT_TRUE(receiver.frames.empty());
    channel.fail(1);
    ASSERT_EQ(receiver.frames.size(), 1u);
    EXPECT_TRUE(receiver.frames[0].failed);
    EXPECT_EQ(receiver.frames[0].buffer.user_context, 9u);
    EXPECT_EQ(channel.pending_frames(), 0u);
}

// The first frame already has a valid leader and the second has no data. Both must still be
// reported as failed, with each buffer handed back once.
TEST_F(stream_channel_frames, flush_finishes_every_frame_in_flight_as_failed)
{
    ASSERT_FALSE(channel.queue_frame(buffer_for(image_a, 1)));
    ASSERT_FALSE(channel.queue_frame(buffer_for(image_b, 2)));
    channel.complete(0, leader(1));
    EXPECT_EQ(channel.pending_frames(), 2u);
    channel.flush_frames();
    ASSERT_EQ(receiver.frames.size(), 2u);
    for (const auto& f : receiver.frames) {
        EXPECT_TRUE(f.failed);
        EXPECT_TRUE(f.frame.incomplete);
    }
    EXPECT_EQ(channel.pending_frames(), 0u);
    EXPECT_EQ(channel.outstanding(), 0u);
}

// The host behind the camera: every transfer is filled as soon as it is
// submitted, so the withdrawal of an ended frame's rest comes too late
// (these transfers come back with data, the cancellations only later).
class stream_channel_behind_the_camera : public stream_channel_frames {
protected:
    void SetUp() override
    {
        // The base set-up opens the channel first; from then on cancellations have to be delivered
        // by the test.
        stream_channel_frames::SetUp();
        channel.completion_thread = true;
    }
    // A frame queued from inside the receiver, as the data stream refills.
    void queue(bytes& storage, std::uint64_t context)
    {
        ASSERT_FALSE(channel.queue_frame(buffer_for(storage, context)));
    }
    // Block 1 ends after one transfer; block 2's leader lands in the rest of its frame.
    void shift_by_a_short_block()
    {
        // Expects frames 1 and 2 to hold transfers 0 to 7. Transfer 1 brings block 1's trailer and
        // ends frame 1, so transfers 2 and 3 swallow the start of block 2. The rest of block 2,
        // 976 bytes and a trailer, falls into frame 2.
        channel.complete(0, leader(1));
        channel.complete(1, trailer(1, 0));
        channel.complete(2, leader(2));
        channel.complete(3, bytes(1024, 1));
    }
    // Frames 1 and 2 out of step, frame 3 queued during the drain; every
    // frame in flight is back while the camera is inside block 3.
    void drain_inside_block_three()
    {
        // Frame 3 gets no transfers while the drain lasts. Transfers 4 and 5 take the rest of
        // block 2, 6 and 7 take the leader and first 1024 bytes of block 3, so 976 bytes and a
        // trailer of block 3 are still to come.
        queue(image_a, 1);
        queue(image_b, 2);
        shift_by_a_short_block();
        queue(image_c, 3);
        channel.complete(4, bytes(976, 2));
        channel.complete(5, trailer(2, 2000));
        channel.complete(6, leader(3));
        channel.complete(7, bytes(1024, 1));
    }
    void expect_intact(std::size_t first_transfer, std::uint64_t block, std::uint64_t context)
    {
        ASSERT_GE(channel.transfers.size(), first_transfer + 4);
        channel.complete(first_transfer, leader(block));
        channel.complete(first_transfer + 1, bytes(1024, 1));
        channel.complete(first_transfer + 2, bytes(976, 2));
        channel.complete(first_transfer + 3, trailer(block, 2000));
        const auto& f = receiver.frames.back();
        EXPECT_EQ(f.buffer.user_context, context);
        EXPECT_FALSE(f.failed);
        EXPECT_FALSE(f.frame.incomplete);
        EXPECT_EQ(f.frame.block_id, block);
        // Accounts for each block id up to this one exactly once, as delivered, skipped or
        // underrun, without fixing which of the loss counters a lost block went to.
        EXPECT_EQ(f.statistics.delivered + f.statistics.skipped + f.statistics.underrun, block);
    }

    bytes image_c = bytes(2000, 0);
    bytes image_d = bytes(2000, 0);
};

TEST_F(stream_channel_behind_the_camera, frames_withdrawn_before_their_data_go_out_again_at_the_next_block)
{
    queue(image_a, 1);
    queue(image_b, 2);
    queue(image_c, 3);
    shift_by_a_short_block();
    ASSERT_EQ(receiver.frames.size(), 1u);
    // Queued during the drain: held back, behind the frames queued before it.
    queue(image_d, 4);
    EXPECT_EQ(channel.transfers.size(), 12u);
    // Frame 2 took the rest of block 2; frame 3's withdrawal came in time.
    channel.complete(4, bytes(976, 2));
    channel.complete(5, trailer(2, 2000));
    // Transfers 6 and 7 are the unused rest of frame 2, and 8 to 11 are the whole of frame 3. The
    // last failure ends the drain and triggers new submissions, so the fixed bound of 12 keeps the
    // loop away from those.
    for (std::size_t i = 6; i < 12; ++i)
        channel.fail(i);
    ASSERT_EQ(receiver.frames.size(), 2u);
    for (const auto& f : receiver.frames) {
        EXPECT_FALSE(f.failed);
        EXPECT_TRUE(f.frame.incomplete);
    }
    // The trailer was the last data: frames 3 and 4 start at the next block.
    ASSERT_EQ(channel.transfers.size(), 20u);
    EXPECT_EQ(channel.transfers[13].data, image_c.data());
    EXPECT_EQ(channel.transfers[17].data, image_d.data());
    ASSERT_NO_FATAL_FAILURE(expect_intact(12, 3, 3));
    ASSERT_NO_FATAL_FAILURE(expect_intact(16, 4, 4));
    EXPECT_EQ(channel.outstanding(), 0u);
    EXPECT_EQ(channel.pending_frames(), 0u);
}

// Sending frame 3 out at once would fill it with the tail of block 3. The channel instead reads
// one transfer at a time into its own memory until it sees a trailer, then submits frame 3 as
// transfers 10 to 13, ready for block 4.
TEST_F(stream_channel_behind_the_camera, a_drain_that_ends_inside_a_block_reads_on_to_its_trailer)
{
    drain_inside_block_three();
    // Every frame is back, inside block 3: the channel reads into its own buffer.
    ASSERT_EQ(receiver.frames.size(), 2u);
    ASSERT_EQ(channel.transfers.size(), 9u);
    EXPECT_EQ(channel.transfers[8].length, stream_channel_base::skip_transfer_size);
    EXPECT_NE(channel.transfers[8].data, image_c.data());
    channel.complete(8, bytes(976, 2));
    ASSERT_EQ(channel.transfers.size(), 10u);
    channel.complete(9, trailer(3, 2000));
    ASSERT_EQ(channel.transfers.size(), 14u);
    ASSERT_NO_FATAL_FAILURE(expect_intact(10, 4, 3));
    EXPECT_EQ(receiver.frames.size(), 3u);
}

// The held frame has no transfers whose return could finish it, so the flush must hand it back
// itself. The flush also ends the skipping read and the drain, which is why the next frame goes
// out at once as transfers 9 to 12.
TEST_F(stream_channel_behind_the_camera, a_flush_during_a_drain_hands_back_the_held_frames_failed)
{
    drain_inside_block_three();
    ASSERT_EQ(channel.transfers.size(), 9u);
    channel.flush_frames();
    EXPECT_EQ(channel.outstanding(), 0u);
    ASSERT_EQ(receiver.frames.size(), 3u);
    EXPECT_EQ(receiver.frames[2].buffer.user_context, 3u);
    EXPECT_TRUE(receiver.frames[2].failed);
    EXPECT_EQ(channel.pending_frames(), 0u);
    // After the flush frames go out at once again.
    queue(image_d, 4);
    EXPECT_EQ(channel.transfers.size(), 13u);
}

TEST_F(stream_channel_frames, statistics_count_gaps_between_finished_frames)
{
    // One frame more than finishes stays queued, so the queue never runs empty.
    ASSERT_FALSE(channel.queue_frame(buffer_for(image_a, 100)));
    const std::uint64_t blocks[] = {1, 2, 5};
    for (std::size_t i = 0; i < 3; ++i) {
        // Queues the next frame before finishing the oldest, whose transfers start at 4 * i. The
        // two images alternate, so neither is queued while it is still in flight. Blocks 3 and 4
        // are missing while a frame was waiting, hence two skipped and no underrun.
        ASSERT_FALSE(channel.queue_frame(buffer_for(i % 2 == 0 ? image_b : image_a, 101 + i)));
        channel.complete(4 * i + 0, leader(blocks[i]));
        channel.complete(4 * i + 1, bytes(1024, 1));
        channel.complete(4 * i + 2, bytes(976, 1));
        channel.complete(4 * i + 3, trailer(blocks[i], 2000));
    }
    ASSERT_EQ(receiver.frames.size(), 3u);
    const auto& last = receiver.frames.back();
    EXPECT_FALSE(last.failed);
    EXPECT_EQ(last.frame.block_id, 5u);
    EXPECT_EQ(last.statistics.delivered, 3u);
    EXPECT_EQ(last.statistics.skipped, 2u);
    EXPECT_EQ(last.statistics.underrun, 0u);
}

TEST_F(stream_channel_frames, a_frame_without_leader_and_trailer_counts_no_block)
{
    // Its block id is unknown: counted as block 0 it would make the next
    // frame count every block before it again.
    std::uint64_t context = 1;
    for (std::uint64_t block : {1u, 2u}) {
        ASSERT_NO_FATAL_FAILURE(run_frame(image_a, context++, leader(block), 976, trailer(block, 2000)));
    }
    // This frame reaches the receiver with its payload, but without an id. The delivered count at
    // the end is therefore 3 for four callbacks.
    ASSERT_NO_FATAL_FAILURE(run_frame(image_a, context++, bytes(1000, 0x33), 976, bytes(900, 0x44)));
    ASSERT_NO_FATAL_FAILURE(run_frame(image_a, context++, leader(3), 976, trailer(3, 2000)));
    ASSERT_EQ(receiver.frames.size(), 4u);
    EXPECT_TRUE(receiver.frames[2].frame.incomplete);
    const auto& last = receiver.frames.back();
    EXPECT_EQ(last.frame.block_id, 3u);
    EXPECT_EQ(last.statistics.delivered, 3u);
    EXPECT_EQ(last.statistics.skipped, 0u);
    EXPECT_EQ(last.statistics.underrun, 0u);
}

TEST_F(stream_channel_frames, a_frame_ended_early_without_its_leader_counts_no_block)
{
    // Payload in the leader transfer, then the next block's leader: the
    // frame ends early without knowing its block id, and counts no block.
    std::uint64_t context = 1;
    // A long run makes a wrong count obvious: if the unknown block were taken as 0, the next frame
    // would see a gap of about a thousand blocks instead of two.
    for (std::uint64_t block = 1; block <= 1000; ++block)
        ASSERT_NO_FATAL_FAILURE(run_frame(image_a, context++, leader(block), 976, trailer(block, 2000)));
    channel.transfers.clear();
    ASSERT_FALSE(channel.queue_frame(buffer_for(image_a, context++)));
    channel.complete(0, bytes(1000, 0x33));
    channel.complete(1, leader(1002));
    EXPECT_EQ(channel.outstanding(), 0u) << "the rest of the frame was withdrawn";
    ASSERT_EQ(receiver.frames.size(), 1001u);
    EXPECT_TRUE(receiver.frames.back().frame.incomplete);
    ASSERT_NO_FATAL_FAILURE(run_frame(image_a, context++, leader(1003), 976, trailer(1003, 2000)));
    ASSERT_EQ(receiver.frames.size(), 1002u);
    const auto& last = receiver.frames.back();
    EXPECT_EQ(last.frame.block_id, 1003u);
    EXPECT_EQ(last.statistics.delivered, 1001u);
    EXPECT_EQ(last.statistics.skipped + last.statistics.underrun, 2u) << "blocks 1001 and 1002";
}

// run_frame finishes each frame before the next is queued, so no buffer was waiting when blocks 2
// and 3 were due. The same kind of gap counts as skipped when a frame stays queued.
TEST_F(stream_channel_frames, gap_after_the_queue_ran_empty_is_an_underrun)
{
    std::uint64_t context = 1;
    for (std::uint64_t block : {1u, 4u}) {
        ASSERT_NO_FATAL_FAILURE(run_frame(image_a, context++, leader(block), 976, trailer(block, 2000)));
    }
    ASSERT_EQ(receiver.frames.size(), 2u);
    EXPECT_EQ(receiver.frames[1].statistics.underrun, 2u);
    EXPECT_EQ(receiver.frames[1].statistics.skipped, 0u);
}

} // namespace

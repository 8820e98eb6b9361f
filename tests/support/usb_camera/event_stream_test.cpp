// Events on the event interface and image blocks on the streaming interface
// of the emulated camera, driven with plain libusb.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "usb_camera/frame_builder.h"
#include "usb_camera/u3v_protocol.h"
#include "usb_camera/usb_fixture.h"
#include "usb_camera/wire.h"

namespace usb_camera::testing {
namespace {

using namespace std::chrono_literals;

// Reads events and image blocks from the emulated camera as a host would, while registers are set
// over the control interface. For events, async_read posts a bulk read that stays pending while
// the test triggers the event; its callback sets done, which the test waits for with
// handle_events_until. An async_read must stay in place until then, as libusb holds pointers to
// the object and its buffer. For images, start_stream programs the transfer sizes and starts
// acquisition, and read_transfer then fetches leader, payload and trailer in the order the camera
// sends them.
struct async_read {
    std::vector<uint8_t> buffer;
    libusb_transfer* transfer = nullptr;
    bool done = false;

    // Runs during libusb event handling and for every outcome, cancellation included, so done says
    // nothing about success; the tests look at the transfer's status or length.
    static void LIBUSB_CALL finished(libusb_transfer* t) { static_cast<async_read*>(t->user_data)->done = true; }

    // Call it once per object, since the destructor frees a single transfer. The buffer gets its
    // size before its address is handed to libusb and must not be resized while the transfer is
    // pending. The last argument, 0, means no timeout.
    int submit(libusb_device_handle* handle, uint8_t endpoint, size_t size)
    {
        buffer.assign(size, 0);
        transfer = libusb_alloc_transfer(0);
        libusb_fill_bulk_transfer(transfer, handle, endpoint, buffer.data(), static_cast<int>(size), &finished, this, 0);
        return libusb_submit_transfer(transfer);
    }
    // The transfer must have finished by now, because libusb forbids freeing an active one.
    // Without a submit the pointer is null, which libusb_free_transfer accepts.
    ~async_read() { libusb_free_transfer(transfer); }
};

using event_test = usb_camera_test;

TEST_F(event_test, TestEventArrivesWhileTheControlInterfaceIsInUse)
{
    open_camera();
    ASSERT_EQ(libusb_claim_interface(handle_, 0), 0);
    ASSERT_EQ(libusb_claim_interface(handle_, 1), 0);
    plain::gencp_client gencp(handle_);
    const uint64_t eirm = eirm_address();
    // The camera names its largest event transfer, and each read is given that size so that an
    // event fits into one transfer.
    const auto max_length = gencp.read_u32(eirm + u3v::eirm::maximum_event_transfer_length);
    ASSERT_TRUE(max_length);

    async_read event;
    ASSERT_EQ(event.submit(handle_, u3v::event_endpoint, *max_length), 0);
    // Events are switched on before the test event is triggered; the last part of this test shows
    // that a disabled interface sends none.
    ASSERT_TRUE(gencp.write_u32(eirm + u3v::eirm::ei_control, 1));
    ASSERT_TRUE(gencp.write_u32(eirm + u3v::eirm::event_test_control, 1));
    ASSERT_TRUE(handle_events_until([&] { return event.done; }));

    ASSERT_EQ(event.transfer->status, LIBUSB_TRANSFER_COMPLETED);
    // 12 bytes of header, 2 reserved, 2 of event id and 8 of timestamp make 24; the test event has
    // no data.
    ASSERT_EQ(event.transfer->actual_length, 24);
    std::span<const uint8_t> packet(event.buffer.data(), 24);
    EXPECT_EQ(wire::get<uint32_t>(packet, 0), u3v::event_prefix);
    EXPECT_EQ(wire::get<uint16_t>(packet, 6), u3v::event_cmd);
    // The length field leaves out the 12-byte header: 24 - 12 = 12.
    EXPECT_EQ(wire::get<uint16_t>(packet, 8), 12);
    EXPECT_EQ(wire::get<uint16_t>(packet, 14), u3v::event_id::test);
    EXPECT_GT(wire::get<uint64_t>(packet, 16), 0u);

    // Events the test raises carry their data; with events disabled none is sent.
    async_read custom;
    ASSERT_EQ(custom.submit(handle_, u3v::event_endpoint, *max_length), 0);
    const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8};
    cam_->send_event(0x9100, data);
    ASSERT_TRUE(handle_events_until([&] { return custom.done; }));
    // The same 24 bytes followed by 8 bytes of data.
    ASSERT_EQ(custom.transfer->actual_length, 32);
    EXPECT_EQ(wire::get<uint16_t>(std::span<const uint8_t>(custom.buffer), 14), 0x9100);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), custom.buffer.begin() + 24));

    async_read malformed;
    ASSERT_EQ(malformed.submit(handle_, u3v::event_endpoint, *max_length), 0);
    // These eight bytes are fewer than the 12-byte header, and the test expects them to arrive at
    // that length, neither completed nor held back.
    cam_->send_event_packet({0x55, 0x33, 0x56, 0x43, 0, 0, 0, 8});
    ASSERT_TRUE(handle_events_until([&] { return malformed.done; }));
    EXPECT_EQ(malformed.transfer->actual_length, 8);

    ASSERT_TRUE(gencp.write_u32(eirm + u3v::eirm::ei_control, 0));
    async_read silent;
    ASSERT_EQ(silent.submit(handle_, u3v::event_endpoint, *max_length), 0);
    cam_->send_event(0x9100);
    // Nothing signals that an event was not sent, so the test waits 150 ms and expects the read to
    // be still pending.
    EXPECT_FALSE(handle_events_until([&] { return silent.done; }, 150ms));
    // Cancelling only asks for the end of the transfer. The callback reports it later, so events
    // are handled once more before silent is destroyed.
    libusb_cancel_transfer(silent.transfer);
    ASSERT_TRUE(handle_events_until([&] { return silent.done; }));
    EXPECT_EQ(silent.transfer->status, LIBUSB_TRANSFER_CANCELLED);
}

class stream_test : public usb_camera_test {
protected:
    static constexpr uint32_t width = 256;
    static constexpr uint32_t height = 20;   // 5120 bytes of Mono8
    // 5120 bytes are two whole transfers of 2048 and 1024 left over, so both the equal-sized and
    // the final payload transfer are exercised.
    static constexpr uint32_t transfer_size = 2048;

    // Programs the SIRM the way a host splits 5120 bytes at 2048 per transfer:
    // two transfers of 2048 and a final one of 1024.
    void start_stream(std::optional<frame_fault> first_frame_fault = std::nullopt)
    {
        open_camera({.frame_interval = 10ms, .frame_buffer_count = 16});
        if (first_frame_fault) {
            // Queued before acquisition starts, so that the fault hits the first frame.
            cam_->queue_frame_faults(*first_frame_fault);
        }
        ASSERT_EQ(libusb_claim_interface(handle_, 0), 0);
        ASSERT_EQ(libusb_claim_interface(handle_, 2), 0);
        plain::gencp_client gencp(handle_);
        const uint64_t sirm = sirm_address();
        // Width and height come before the SIRM is read, since the required payload size follows
        // from them: 256 * 20 = 5120.
        ASSERT_TRUE(gencp.write_u32(u3v::feature::width, width));
        ASSERT_TRUE(gencp.write_u32(u3v::feature::height, height));
        // The top byte gives the transfer size alignment as a power of two: 2^10 = 1024, which the
        // sizes written below are multiples of. A failed read counts as 0 and fails the check.
        ASSERT_EQ(gencp.read_u32(sirm + u3v::sirm::si_info).value_or(0) >> 24, 10u);
        ASSERT_EQ(gencp.read_u64(sirm + u3v::sirm::required_payload_size), uint64_t{width} * height);
        ASSERT_EQ(gencp.read_u32(sirm + u3v::sirm::required_leader_size), 52u);
        ASSERT_EQ(gencp.read_u32(sirm + u3v::sirm::required_trailer_size), 32u);
        // The stream is disabled first because its sizes cannot be changed while it runs.
        ASSERT_TRUE(gencp.write_u32(sirm + u3v::sirm::si_control, 0));
        ASSERT_TRUE(gencp.write_u32(sirm + u3v::sirm::maximum_leader_size, 1024));
        ASSERT_TRUE(gencp.write_u32(sirm + u3v::sirm::payload_transfer_size, transfer_size));
        ASSERT_TRUE(gencp.write_u32(sirm + u3v::sirm::payload_transfer_count, 2));
        // What two full transfers leave over: 5120 - 2 * 2048 = 1024. The second final transfer is
        // then not needed and set to 0.
        ASSERT_TRUE(gencp.write_u32(sirm + u3v::sirm::payload_final_transfer1_size, 1024));
        ASSERT_TRUE(gencp.write_u32(sirm + u3v::sirm::payload_final_transfer2_size, 0));
        ASSERT_TRUE(gencp.write_u32(sirm + u3v::sirm::maximum_trailer_size, 1024));
        ASSERT_TRUE(gencp.write_u32(u3v::feature::tl_params_locked, 1));
        ASSERT_TRUE(gencp.write_u32(sirm + u3v::sirm::si_control, 1));
        ASSERT_TRUE(gencp.write_u32(u3v::feature::acquisition_start, 1));
    }

    std::vector<uint8_t> read_transfer(size_t size)
    {
        std::vector<uint8_t> buffer(size);
        int received = 0;
        const int result = libusb_bulk_transfer(handle_, u3v::stream_endpoint, buffer.data(), static_cast<int>(size),
                                                &received, 1000);
        EXPECT_EQ(result, 0);
        // Cuts the buffer to what arrived, or to nothing after an error, so callers can check the
        // outcome by size alone.
        buffer.resize(static_cast<size_t>(result == 0 ? received : 0));
        return buffer;
    }
};

TEST_F(stream_test, WholeFramesArriveAsLeaderPayloadAndTrailer)
{
    start_stream();
    const image_format format{width, height, u3v::pixel_format::mono8};
    // Block ids start at 0 with the acquisition, so the loop counter is also the expected id.
    for (uint64_t block = 0; block < 2; ++block) {
        SCOPED_TRACE(block);
        const auto leader = read_transfer(1024);
        ASSERT_EQ(leader.size(), 52u);
        EXPECT_EQ(wire::get<uint32_t>(leader, 0), u3v::leader_magic);
        EXPECT_EQ(wire::get<uint16_t>(leader, 6), 52);
        EXPECT_EQ(wire::get<uint64_t>(leader, 8), block);
        EXPECT_EQ(wire::get<uint16_t>(leader, 18), u3v::payload_type_image);
        EXPECT_EQ(wire::get<uint32_t>(leader, 28), u3v::pixel_format::mono8);
        EXPECT_EQ(wire::get<uint32_t>(leader, 32), width);
        EXPECT_EQ(wire::get<uint32_t>(leader, 36), height);

        std::vector<uint8_t> payload;
        // The reads repeat the programmed split; together they must give 5120 bytes.
        for (size_t size : {transfer_size, transfer_size, 1024u}) {
            const auto part = read_transfer(size);
            EXPECT_EQ(part.size(), size);
            payload.insert(payload.end(), part.begin(), part.end());
        }
        std::vector<uint8_t> expected(width * height);
        fill_test_pattern(expected, format, block);
        EXPECT_EQ(payload, expected);

        const auto trailer = read_transfer(1024);
        ASSERT_EQ(trailer.size(), 32u);
        EXPECT_EQ(wire::get<uint32_t>(trailer, 0), u3v::trailer_magic);
        EXPECT_EQ(wire::get<uint64_t>(trailer, 8), block);
        EXPECT_EQ(wire::get<uint16_t>(trailer, 16), 0);
        EXPECT_EQ(wire::get<uint64_t>(trailer, 20), uint64_t{width} * height);
        EXPECT_EQ(wire::get<uint32_t>(trailer, 28), height);
    }
    plain::gencp_client gencp(handle_);
    ASSERT_TRUE(gencp.write_u32(u3v::feature::acquisition_stop, 1));
    EXPECT_FALSE(cam_->acquiring());
}

TEST_F(stream_test, ShortFrameSendsTheTrailerEarly)
{
    start_stream(frame_fault{.truncate_payload = 3000});
    ASSERT_EQ(read_transfer(1024).size(), 52u);
    // 3000 bytes fill one transfer of 2048 and leave 952 for the next.
    EXPECT_EQ(read_transfer(transfer_size).size(), transfer_size);
    EXPECT_EQ(read_transfer(transfer_size).size(), 952u);  // short packet ends the transfer
    const auto trailer = read_transfer(1024);               // where the final transfer was due
    ASSERT_EQ(trailer.size(), 32u);
    EXPECT_EQ(wire::get<uint32_t>(trailer, 0), u3v::trailer_magic);
    // The trailer reports the bytes really sent, not the 5120 of a full frame.
    EXPECT_EQ(wire::get<uint64_t>(trailer, 20), 3000u);
}

TEST_F(stream_test, SettingsAreRefusedWhileStreaming)
{
    start_stream();
    plain::gencp_client gencp(handle_);
    std::vector<uint8_t> value(4, 0);
    // 4096 is a multiple of the 1024-byte alignment, so the size itself gives no reason to refuse
    // it.
    wire::put<uint32_t>(value, 0, 4096);
    // The plain write returns the acknowledge with its status. A refused command is still
    // acknowledged, so ack holds a value and the refusal is in status.
    const auto ack = gencp.write(sirm_address() + u3v::sirm::payload_transfer_size, value);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->status, u3v::status::access_denied);
}

} // namespace
} // namespace usb_camera::testing

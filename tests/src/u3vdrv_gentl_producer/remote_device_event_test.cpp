// Remote-device events as a consumer takes them: the software event packet
// byte for byte, the parsed id and data, the record size, the queue limit and
// the checks of EventGetDataInfo.
#include "u3vdrv_gentl_producer/remote_device_event.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

using namespace GenTL;
using u3vdrv::gentl::remote_device_event;
using event_record = std::array<uint8_t, remote_device_event::record_bytes>;

// Puts packets into a remote_device_event, either raw through push_packet or built from an id and
// a timestamp, and reads them back through GetData, which copies the front packet into a
// fixed-size record and removes it. GetDataInfo then works on that copy in the caller's memory,
// while GetInfo tells how many packets still wait. The tests share no state, as each builds its
// own event. The helper here offers a zeroed buffer of exactly one record, and its size argument
// is output only: it returns what GetData wrote there.
event_record take(remote_device_event& event, size_t& size)
{
    event_record taken{};
    size = taken.size();
    EXPECT_EQ(event.GetData(taken.data(), &size, 0).code, 0);
    return taken;
}

// The integers lie in the packet low byte first: id 0x1234 is the bytes 34 12 at offset 14, and
// the timestamp fills offsets 16 to 23. The 0C at offset 8 is the length, 12, which counts the
// bytes from offset 12 to the end of the 24.
TEST(remote_device_event, software_event_is_the_24_exact_bytes_and_parses)
{
    remote_device_event event;
    const uint64_t timestamp = 0x1122334455667788;
    event.report_software_event(0x1234, timestamp);
    size_t size = 0;
    const event_record taken = take(event, size);
    EXPECT_EQ(size, 576u);
    const std::vector<uint8_t> expected = {0x55, 0x33, 0x56, 0x45, 0x00, 0x00, 0x00, 0x0C, 0x0C, 0x00, 0x00, 0x00,
                                           0x00, 0x00, 0x34, 0x12, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    EXPECT_EQ(std::vector<uint8_t>(taken.begin(), taken.begin() + 24), expected);
    EXPECT_TRUE(std::all_of(taken.begin() + 24, taken.end(), [](uint8_t b) { return b == 0; }));

    char id[16] = {};
    size_t id_size = sizeof id;
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    ASSERT_EQ(event.GetDataInfo(taken.data(), taken.size(), EVENT_DATA_ID, &type, id, &id_size).code, 0);
    // The text form is the id in hexadecimal digits without a prefix; the numeric form below gives
    // the same id as 0x1234 = 4096 + 512 + 48 + 4 = 4660.
    EXPECT_STREQ(id, "1234");
    EXPECT_EQ(type, INFO_DATATYPE_STRING);
    uint64_t numeric = 0;
    size_t numeric_size = sizeof numeric;
    ASSERT_EQ(event.GetDataInfo(taken.data(), taken.size(), EVENT_DATA_NUMID, &type, &numeric, &numeric_size).code, 0);
    EXPECT_EQ(numeric, 4660u);
    std::array<uint8_t, 64> value{};
    size_t value_size = value.size();
    ASSERT_EQ(event.GetDataInfo(taken.data(), taken.size(), EVENT_DATA_VALUE, &type, value.data(), &value_size).code,
              0);
    // The value is the 12 bytes the length field announces, starting at offset 12, so it still
    // includes the two zero bytes and the id in front of the timestamp.
    ASSERT_EQ(value_size, 12u);
    EXPECT_TRUE(std::equal(value.begin(), value.begin() + 12, expected.begin() + 12));
}

TEST(remote_device_event, every_record_is_576_bytes_whatever_the_packet_length)
{
    remote_device_event event;
    const std::vector<uint8_t> short_packet(30, 0x11);
    std::vector<uint8_t> long_packet(700, 0x22);
    event.push_packet(short_packet.data(), short_packet.size());
    event.push_packet(long_packet.data(), long_packet.size());

    // Larger than a record and filled with a pattern, so that zero padding, copied bytes and
    // untouched bytes can be told apart.
    std::vector<uint8_t> destination(800, 0xA5);
    size_t size = destination.size();
    ASSERT_EQ(event.GetData(destination.data(), &size, 0).code, 0);
    EXPECT_EQ(size, 576u);
    EXPECT_TRUE(std::all_of(destination.begin(), destination.begin() + 30, [](uint8_t b) { return b == 0x11; }));
    EXPECT_TRUE(std::all_of(destination.begin() + 30, destination.begin() + 576, [](uint8_t b) { return b == 0; }))
        << "the rest of the record is zero, not the caller's bytes";
    EXPECT_TRUE(std::all_of(destination.begin() + 576, destination.end(), [](uint8_t b) { return b == 0xA5; }));

    std::fill(destination.begin(), destination.end(), 0xA5);
    // GetData left 576 in size, so the true capacity is set again before the second record is
    // taken.
    size = destination.size();
    ASSERT_EQ(event.GetData(destination.data(), &size, 0).code, 0);
    EXPECT_EQ(size, 576u);
    EXPECT_TRUE(std::all_of(destination.begin(), destination.begin() + 576, [](uint8_t b) { return b == 0x22; }));
    EXPECT_TRUE(std::all_of(destination.begin() + 576, destination.end(), [](uint8_t b) { return b == 0xA5; }))
        << "a longer packet is cut at the record size";
}

TEST(remote_device_event, a_null_buffer_asks_for_the_size_and_takes_nothing)
{
    remote_device_event event;
    event.report_software_event(0x1234, 1);
    // Starts at a value other than 576, so the check proves that the query wrote the size.
    size_t size = 1000;
    EXPECT_EQ(event.GetData(nullptr, &size, 0).code, 0);
    EXPECT_EQ(size, 576u);
    // Too small a buffer also gets the needed size back, and the failed call leaves the packet in
    // the queue for the take below.
    size = 100;
    event_record record{};
    EXPECT_EQ(event.GetData(record.data(), &size, 0).code, GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 576u);
    size_t taken_size = 0;
    take(event, taken_size);
    EXPECT_EQ(taken_size, 576u) << "the record was still there";
}

TEST(remote_device_event, ids_above_16_bits_are_refused)
{
    remote_device_event event;
    // 0x10000 is the first value that does not fit the packet's 16-bit id field; cut to 16 bits it
    // would pass for id 0.
    event.report_software_event(0x10000, 1);
    // Starts at 9, so that the zero expected below must come from GetInfo.
    uint64_t queued = 9;
    size_t size = sizeof queued;
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    ASSERT_EQ(event.GetInfo(EVENT_NUM_IN_QUEUE, &type, &queued, &size).code, 0);
    EXPECT_EQ(queued, 0u);
}

TEST(remote_device_event, a_long_camera_packet_is_cut_to_the_buffer_and_reports_the_record_size)
{
    remote_device_event event;
    std::vector<uint8_t> packet = remote_device_event::make_software_packet(7, 0);
    // Grows the 24-byte packet to 40, so index 39 is its last byte and index 40 the first of the
    // zero padding.
    packet.resize(40, 0xAB);
    event.push_packet(packet);
    std::array<uint8_t, 600> buffer{};
    size_t size = buffer.size();
    ASSERT_EQ(event.GetData(buffer.data(), &size, 0).code, 0);
    EXPECT_EQ(size, 576u);
    EXPECT_EQ(buffer[39], 0xAB);
    EXPECT_EQ(buffer[40], 0x00);

    // The first copy left the queue with GetData, so a second is needed. A buffer of 575 bytes
    // would hold the 40-byte packet with ease, yet is refused: the check goes by the record size,
    // not the packet's length.
    event.push_packet(packet);
    std::array<uint8_t, 575> small{};
    size = small.size();
    EXPECT_EQ(event.GetData(small.data(), &size, 0).code, GC_ERR_BUFFER_TOO_SMALL);
}

TEST(remote_device_event, the_queue_holds_at_most_1000_packets_in_order)
{
    remote_device_event event;
    // Ids 0 to 1000 make 1001 reports, one over the limit. That ids 0, 1 and 2 still come out
    // first shows that a full queue does not make room by dropping its oldest packets.
    for (uint16_t i = 0; i < 1001; ++i)
        event.report_software_event(i, 0);
    uint64_t queued = 0;
    size_t size = sizeof queued;
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    ASSERT_EQ(event.GetInfo(EVENT_NUM_IN_QUEUE, &type, &queued, &size).code, 0);
    EXPECT_EQ(queued, 1000u);
    for (uint16_t i = 0; i < 3; ++i) {
        size_t taken_size = 0;
        const event_record taken = take(event, taken_size);
        uint16_t id = 0;
        std::memcpy(&id, taken.data() + 14, sizeof id);
        EXPECT_EQ(id, i);
    }
}

TEST(remote_device_event, data_info_checks_size_prefix_and_length)
{
    remote_device_event event;
    event_record packet{};
    const auto software = remote_device_event::make_software_packet(1, 0);
    std::copy(software.begin(), software.end(), packet.begin());
    std::array<uint8_t, 600> out{};
    size_t out_size = out.size();
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;

    // One byte less than a record; the contents are valid, so the size alone causes the error.
    const Error short_input = event.GetDataInfo(packet.data(), 575, EVENT_DATA_ID, &type, out.data(), &out_size);
    EXPECT_EQ(short_input.code, GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(short_input.message, "iInSize too small");

    event_record bad_prefix = packet;
    // The prefix is read as a little-endian 32-bit number, so clearing the first byte turns
    // 0x45563355 into the 0x45563300 that the message quotes.
    bad_prefix[0] = 0x00;
    const Error prefix = event.GetDataInfo(bad_prefix.data(), bad_prefix.size(), EVENT_DATA_ID, &type, out.data(),
                                           &out_size);
    EXPECT_EQ(prefix.code, GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(prefix.message,
              "pInBuffer holds no remote device event record: it starts with 0x45563300, not 0x45563355");

    // 11 is one less than the 12 bytes a packet without further data announces, 549 is just past
    // the upper limit, and 0xFFFF is the largest value the field can hold.
    for (const uint16_t length : {uint16_t{11}, uint16_t{576 - 28 + 1}, uint16_t{0xFFFF}}) {
        event_record bad_length = packet;
        std::memcpy(bad_length.data() + 8, &length, sizeof length);
        out_size = out.size();
        const Error error = event.GetDataInfo(bad_length.data(), bad_length.size(), EVENT_DATA_VALUE, &type,
                                              out.data(), &out_size);
        EXPECT_EQ(error.code, GC_ERR_INVALID_PARAMETER) << length;
        EXPECT_EQ(error.message,
                  fmt::format("pInBuffer holds a remote device event record whose length of {} bytes does not fit "
                              "its 576 bytes",
                              length));
    }
    out_size = out.size();
    // The record and the output buffer are valid here, so the error can only come from the
    // command.
    EXPECT_EQ(event.GetDataInfo(packet.data(), packet.size(), EVENT_DATA_INFO_CMD(7), &type, out.data(), &out_size)
                  .code,
              GC_ERR_NOT_IMPLEMENTED);
}

} // namespace

// Leader and trailer recognition and their fields, including packets too
// short for the fields they claim to hold.
#include "u3v_device/u3v_stream_packets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "u3v_device/little_endian.h"

namespace {

using namespace u3vdrv::impl;
using bytes = std::vector<std::uint8_t>;

// Makes a packet of zeros that starts with the given magic. Below 4 bytes there is no room for the
// magic and the packet stays all zero.
bytes packet(std::size_t size, std::uint32_t magic)
{
    bytes p(size, 0);
    if (size >= 4)
        store_le<std::uint32_t>(p, 0, magic);
    return p;
}

TEST(u3v_stream_packets, classifies_by_magic_and_length)
{
    struct row {
        const char* name;
        bytes data;
        stream_packet_kind kind;
    };
    // Only an empty packet is invalid; whatever does not start with one of the two complete magics
    // is payload, even three matching bytes. The length is not checked further: 10 bytes with the
    // leader magic count as a leader, although reading an image leader takes 52.
    const row rows[] = {
        {"empty", {}, stream_packet_kind::invalid},
        {"one_byte_is_payload", {0x55}, stream_packet_kind::payload},
        {"three_bytes_of_leader_magic_are_payload", {0x55, 0x33, 0x56}, stream_packet_kind::payload},
        {"four_byte_trailer_magic", packet(4, stream_trailer_magic), stream_packet_kind::trailer},
        {"ten_byte_leader_magic", packet(10, stream_leader_magic), stream_packet_kind::leader},
        {"image_leader", packet(52, stream_leader_magic), stream_packet_kind::leader},
        {"image_trailer", packet(32, stream_trailer_magic), stream_packet_kind::trailer},
        {"payload", packet(4096, 0x12345678), stream_packet_kind::payload},
        {"control_magic_is_payload", packet(16, 0x43563355), stream_packet_kind::payload},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(classify_stream_packet(r.data), r.kind);
    }
}

TEST(u3v_stream_packets, reads_the_image_leader)
{
    // Each field gets a different value, so a reader using a wrong offset or width would be
    // noticed.
    bytes p = packet(52, stream_leader_magic);
    store_le<std::uint16_t>(p, 6, 52);
    store_le<std::uint64_t>(p, 8, 0x1122334455667788ull);
    store_le<std::uint16_t>(p, 18, payload_type_image_extended_chunk);
    store_le<std::uint64_t>(p, 20, 987654321);
    store_le<std::uint32_t>(p, 28, 0x01080001);
    store_le<std::uint32_t>(p, 32, 2048);
    store_le<std::uint32_t>(p, 36, 1536);
    // The padding is the last field checked and ends at byte 50, yet the reader asks for all 52
    // bytes of the leader.
    store_le<std::uint16_t>(p, 48, 3);

    ASSERT_EQ(read_leader_payload_type(p), payload_type_image_extended_chunk);
    const auto leader = read_image_leader(p);
    ASSERT_TRUE(leader);
    EXPECT_EQ(leader->block_id, 0x1122334455667788ull);
    EXPECT_EQ(leader->timestamp, 987654321u);
    EXPECT_EQ(leader->pixel_format, 0x01080001u);
    EXPECT_EQ(leader->size_x, 2048u);
    EXPECT_EQ(leader->size_y, 1536u);
    EXPECT_EQ(leader->padding_x, 3u);

    // Both cuts are one byte short. The payload type occupies bytes 18 and 19, so it needs 20
    // bytes and fails with 19.
    EXPECT_FALSE(read_image_leader(bytes(p.begin(), p.begin() + 51)));
    EXPECT_FALSE(read_leader_payload_type(bytes(p.begin(), p.begin() + 19)));
}

TEST(u3v_stream_packets, accepts_image_payload_types_only)
{
    // 0x4001 is the image type 0x0001 with the bit 0x4000 added. That bit alone, or a different
    // one as in 0x8001, does not make an image type.
    EXPECT_TRUE(is_image_payload_type(0x0001));
    EXPECT_TRUE(is_image_payload_type(0x4001));
    EXPECT_FALSE(is_image_payload_type(0x0003));
    EXPECT_FALSE(is_image_payload_type(0x4000));
    EXPECT_FALSE(is_image_payload_type(0x8001));
}

TEST(u3v_stream_packets, reads_trailers_by_payload_type)
{
    // One packet, long enough for the chunk form, serves all rows: the fields common to both forms
    // end at byte 32, and the chunk layout id fills bytes 32 to 35.
    bytes p = packet(36, stream_trailer_magic);
    store_le<std::uint64_t>(p, 8, 42);
    store_le<std::uint64_t>(p, 20, 5000000);
    store_le<std::uint32_t>(p, 28, 1200);
    store_le<std::uint32_t>(p, 32, 0xCAFE);

    struct row {
        const char* name;
        std::size_t length;
        std::uint16_t type;
        bool accepted;
        std::uint32_t chunk_layout_id;
    };
    // Each known type is tried at its exact length and one byte below. A plain image trailer has
    // no layout id, so it reports 0, while a chunk trailer of 35 bytes is refused altogether
    // rather than returned without its id.
    const row rows[] = {
        {"image_32", 32, payload_type_image, true, 0},
        {"image_31", 31, payload_type_image, false, 0},
        {"chunk_36", 36, payload_type_image_extended_chunk, true, 0xCAFE},
        {"chunk_35", 35, payload_type_image_extended_chunk, false, 0},
        {"unknown_type", 36, 0x0003, false, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The payload type is passed in because the reader needs it to tell which of the two
        // trailer forms it has.
        const auto trailer = read_image_trailer(bytes(p.begin(), p.begin() + static_cast<long>(r.length)), r.type);
        ASSERT_EQ(trailer.has_value(), r.accepted);
        // A refused row has no trailer, so the fields below must not be touched.
        if (!r.accepted)
            continue;
        EXPECT_EQ(trailer->block_id, 42u);
        EXPECT_EQ(trailer->valid_payload_size, 5000000u);
        EXPECT_EQ(trailer->size_y, 1200u);
        EXPECT_EQ(trailer->chunk_layout_id, r.chunk_layout_id);
    }
}

} // namespace

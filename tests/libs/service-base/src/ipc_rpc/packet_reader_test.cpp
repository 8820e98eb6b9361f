// Reading received packets: size checks per kind and the fields of golden packets.
#include "ipc_rpc/impl/packet_reader.h"

#include "ipc_rpc/rpc_error_category.h"
#include "support/ipc_rpc/golden_bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace ipc_rpc::impl;
using ipc_rpc_test::from_hex;
using ipc_rpc_test::golden_hex;
using ipc_rpc_test::to_hex;

// Reads packets from known bytes and checks the fields that come out, or the error when the bytes
// don't add up. Golden packets are fetched by name as hex; in_slot lays one at the start of a slot
// of 0xcd filler, the way a receive buffer holds a packet shorter than itself. read_packet gets
// such a buffer and has to find the packet's end, while the readers of each kind are given exactly
// the packet's bytes.
std::vector<std::byte> in_slot(std::string_view golden)
{
    std::vector<std::byte> slot(packet_slot_size, std::byte{0xcd});
    const auto bytes = from_hex(golden_hex(golden));
    std::memcpy(slot.data(), bytes.data(), bytes.size());
    return slot;
}

TEST(packet_reader, header_checks_length_and_packet_size)
{
    std::vector<std::byte> slot = in_slot("ret_start seq 1 total 2");
    auto packet = read_packet(slot);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->header.type(), 6);
    EXPECT_EQ(packet->header.seq_id, 1u);
    EXPECT_EQ(packet->bytes.size(), 26u); // cut to packet_size, not the slot

    // One byte less than the 16-byte header, so this is refused as too_small whatever packet_size
    // says.
    EXPECT_EQ(read_packet(std::span(slot).first(15)).error(), packet_fault::too_small);
    const uint32_t too_large = 5000;
    // Overwrites packet_size, which sits at offset 4. The limit is the buffer passed in, not a
    // fixed number.
    std::memcpy(slot.data() + 4, &too_large, 4);
    EXPECT_EQ(read_packet(slot).error(), packet_fault::packet_size_too_large);
    // The same packet_size is acceptable in a larger receive buffer.
    slot.resize(5000);
    // 5000 bytes announced in a buffer of 5000 is accepted, so the bound is inclusive.
    EXPECT_TRUE(read_packet(slot));
}

TEST(packet_reader, each_kind_refuses_fewer_bytes_than_its_header)
{
    const auto bad_packet = ipc_rpc::make_error_code(ipc_rpc::status::bad_packet);
    // One byte short of the 96-byte call_start header; the other kinds below get 23 bytes, one
    // short of their 24.
    const std::vector<std::byte> bytes(95);
    const std::span<const std::byte> short_call(bytes.data(), 95);
    const std::span<const std::byte> short_other(bytes.data(), 23);
    EXPECT_EQ(read_call_start(short_call).error(), bad_packet);
    EXPECT_EQ(read_step(short_other).error(), bad_packet);
    EXPECT_EQ(read_ret_start(short_other).error(), bad_packet);
    EXPECT_EQ(read_ret_err(short_other).error(), bad_packet);
    EXPECT_EQ(read_call_close(short_other).error(), bad_packet);
}

TEST(packet_reader, golden_packets_read_back_field_by_field)
{
    const auto start_bytes = from_hex(golden_hex("call_start seq 1 flags 0 handle 3 name read_mem total 3"));
    auto start = read_call_start(start_bytes);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->seq_id, 1u);
    EXPECT_EQ(start->handle, 3u);
    // The total equals the chunk's three bytes, so this call needs no call_step packets after it.
    EXPECT_EQ(start->total, 3u);
    EXPECT_EQ(start->name(), "read_mem");
    EXPECT_EQ(to_hex(start->chunk), "010203");

    // A name filling all 64 bytes has no NUL; it is read to the field's end.
    const auto long_bytes = from_hex(golden_hex("call_start seq 2 flags 1 handle 0 name of 64 characters total 0"));
    auto long_name = read_call_start(long_bytes);
    ASSERT_TRUE(long_name);
    EXPECT_EQ(long_name->name(), std::string(64, 'a'));
    EXPECT_EQ(long_name->flags, 1u);
    // A total of 0 leaves nothing behind the header, which reads as an empty chunk and not as an
    // error.
    EXPECT_TRUE(long_name->chunk.empty());

    const auto step_bytes = from_hex(golden_hex("call_step seq 1 offset 4000 one byte"));
    auto step = read_step(step_bytes);
    ASSERT_TRUE(step);
    // A step carries no total, so the reader can only pass the offset on; whether it fits the
    // announced size is for the caller to check.
    EXPECT_EQ(step->offset, 4000u);
    EXPECT_EQ(to_hex(step->chunk), "aa");

    const auto err_bytes = from_hex(golden_hex("ret_err seq 9 code 20 block 0a0b"));
    auto err = read_ret_err(err_bytes);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->seq_id, 9u);
    EXPECT_EQ(err->code, 20);
    EXPECT_EQ(to_hex(err->block), "0a0b");

    const auto close_bytes = from_hex(golden_hex("call_close seq 7 flags 1 handle 2"));
    auto close = read_call_close(close_bytes);
    ASSERT_TRUE(close);
    EXPECT_EQ(close->seq_id, 7u);
    EXPECT_EQ(close->flags, 1u);
    EXPECT_EQ(close->handle, 2u);

    const auto ret_bytes = from_hex(golden_hex("ret_start seq 1 total 2"));
    auto ret = read_ret_start(ret_bytes);
    ASSERT_TRUE(ret);
    EXPECT_EQ(ret->total, 2u);
    EXPECT_EQ(to_hex(ret->chunk), "beef");
}

TEST(packet_reader, kind_names_for_trace_lines)
{
    // The position in this list is the type number: ret_start stands at 6, the type read from the
    // golden packet above. Both 0 and 12, just past the last kind, are invalid, so a new kind
    // numbered 12 has to replace the final entry.
    const char* names[] = {"invalid",   "service_announce", "client_announce", "call_close", "call_start",
                           "call_step", "ret_start",        "ret_step",        "ret_err",    "object_handover",
                           "ret_file",  "file_ack",         "invalid"};
    for (uint8_t type = 0; type < std::size(names); ++type)
        EXPECT_EQ(packet_type_name(type), names[type]);
    EXPECT_EQ(packet_type_name(255), "invalid");
}

} // namespace

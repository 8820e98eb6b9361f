// Writing each packet kind into a slot, byte for byte.
#include "ipc_rpc/impl/packet_writer.h"

#include "support/ipc_rpc/golden_bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

namespace {

using namespace ipc_rpc::impl;
using ipc_rpc_test::from_hex;
using ipc_rpc_test::golden_hex;
using ipc_rpc_test::to_hex;

// Writes packets into a slot and compares them with golden bytes, several of which the reader
// tests parse as well, so that both sides keep to one layout. A writer returns the size of its
// packet, and that many bytes are compared. The remaining tests check how flags share a word with
// the type, and that the golden packets themselves announce their true length.
TEST(packet_writer, every_kind_matches_its_golden_bytes)
{
    const auto params = from_hex("010203");
    const auto beef = from_hex("beef");
    const auto aa = from_hex("aa");
    const auto one = from_hex("01");
    const auto error_block = from_hex("0a0b");
    // Fills the name field exactly. The case that uses it appends "cut", so 67 characters go in
    // and the golden bytes hold the first 64.
    const std::string long_name(64, 'a');
    struct write_case {
        std::string_view golden;
        std::function<std::size_t(std::span<std::byte>)> write;
    };
    // The step offsets follow a full start packet of 4096 bytes: 96 of header and 4000 of
    // parameters, or 24 and 4072 of result.
    const write_case cases[] = {
        {"call_close seq 7 flags 1 handle 2", [&](auto slot) { return write_call_close(slot, 7, 1, 2); }},
        {"call_start seq 1 flags 0 handle 3 name read_mem total 3",
         [&](auto slot) { return write_call_start(slot, 1, 0, 3, "read_mem", 3, params); }},
        {"call_start seq 2 flags 1 handle 0 name of 64 characters total 0",
         [&](auto slot) { return write_call_start(slot, 2, 1, 0, long_name + "cut", 0, {}); }},
        {"call_step seq 1 offset 4000 one byte",
         [&](auto slot) { return write_step(slot, rpc_packet_type::call_step, 1, 4000, aa); }},
        {"ret_start seq 1 total 2", [&](auto slot) { return write_ret_start(slot, 1, 2, beef); }},
        {"ret_start seq 4 total 0", [&](auto slot) { return write_ret_start(slot, 4, 0, {}); }},
        {"ret_step seq 1 offset 4072 one byte",
         [&](auto slot) { return write_step(slot, rpc_packet_type::ret_step, 1, 4072, one); }},
        {"ret_err seq 9 code 20 block 0a0b", [&](auto slot) { return write_ret_err(slot, 9, 20, error_block); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.golden);
        // A slot full of stale bytes: reserved fields and name padding must
        // come out zero, and nothing past the packet may be touched.
        std::array<std::byte, packet_slot_size> slot;
        slot.fill(std::byte{0xcd});
        const std::size_t size = c.write(slot);
        const auto expected = from_hex(golden_hex(c.golden));
        EXPECT_EQ(size, expected.size());
        EXPECT_EQ(to_hex(std::span(slot).first(size)), to_hex(expected));
        // This needs a packet shorter than the slot; the longest here is 96 + 3 = 99 bytes.
        EXPECT_EQ(slot[size], std::byte{0xcd});
    }
}

TEST(packet_writer, flags_keep_their_low_24_bits_above_the_type)
{
    std::array<std::byte, packet_slot_size> slot{};
    write_call_close(slot, 1, 0xff123456, 2);
    // The flags move up 8 bits, which drops their top byte ff, and type 3 fills the gap:
    // 0x12345603, stored low byte first.
    EXPECT_EQ(to_hex(std::span(slot).first(4)), "03563412");
}

TEST(packet_writer, every_golden_packet_has_the_size_it_announces)
{
    for (const auto& packet : ipc_rpc_test::golden_packets()) {
        SCOPED_TRACE(packet.name);
        const auto bytes = from_hex(packet.hex);
        ASSERT_GE(bytes.size(), 16u);
        EXPECT_EQ(std::to_integer<std::size_t>(bytes[4]) + 256 * std::to_integer<std::size_t>(bytes[5]), bytes.size());
    }
}

} // namespace

// Splitting call and result blocks into start and step packets at the slot boundaries.
#include "ipc_rpc/impl/block_splitter.h"

#include "ipc_rpc/impl/block_assembler.h"
#include "ipc_rpc/impl/packet_reader.h"
#include "ipc_rpc/rpc_error_category.h"
#include "support/ipc_rpc/recording_channel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <optional>
#include <vector>

namespace {

using namespace ipc_rpc::impl;
using ipc_rpc_test::recording_channel;

// Sends blocks of chosen lengths through a recording channel and checks the packets that come out,
// mostly at lengths just below and above a slot boundary. One helper reduces the recorded packets
// to type, size and position, and another feeds them to the block assembler to prove that the
// content survives the round trip. The channel can also be told to stop granting slots or
// accepting sends, which shows how each sender reports a closed connection.
std::vector<std::byte> counting_block(std::size_t length)
{
    std::vector<std::byte> block(length);
    // Keeps the low eight bits, giving 7, 38, 69 and so on. As 31 is odd, the pattern repeats only
    // after 256 bytes, so a lost or shifted byte shows up when the blocks are compared.
    for (std::size_t i = 0; i < length; ++i)
        block[i] = static_cast<std::byte>(i * 31 + 7);
    return block;
}

struct packet_shape {
    uint8_t type;
    std::size_t size;
    uint64_t offset_or_total;
};

std::vector<packet_shape> shapes(const recording_channel& channel)
{
    std::vector<packet_shape> result;
    for (const auto& packet : channel.packets) {
        auto read = read_packet(packet);
        EXPECT_TRUE(read);
        // In a call_start the total is taken through its reader. In the other packets split here,
        // the eight bytes right after the 16-byte header hold the value: the total in a ret_start
        // (6), the offset in a step (7 or 5).
        uint64_t value = 0;
        if (read->header.type() == 4)
            value = read_call_start(packet)->total;
        else
            std::memcpy(&value, packet.data() + 16, 8);
        result.push_back({read->header.type(), packet.size(), value});
    }
    return result;
}

/// Joins what the channel recorded back into one block.
std::vector<std::byte> join(const recording_channel& channel)
{
    // Stays empty until a start packet is seen, so the recording must begin with one; the step
    // branch uses it without checking.
    std::optional<block_assembler> joined;
    for (const auto& packet : channel.packets) {
        const uint8_t type = read_packet(packet)->header.type();
        if (type == 4 || type == 6) {
            auto start = type == 4 ? block_assembler::start(read_call_start(packet)->total, read_call_start(packet)->chunk,
                                                            max_result_block_size)
                                   : block_assembler::start(read_ret_start(packet)->total, read_ret_start(packet)->chunk,
                                                            max_result_block_size);
            EXPECT_TRUE(start);
            joined.emplace(std::move(*start));
        } else {
            auto step = read_step(packet);
            // Checks only that the step was accepted. Whether the block is complete is checked
            // once, after the last packet.
            EXPECT_TRUE(joined->add_step(step->offset, step->chunk));
        }
    }
    EXPECT_TRUE(joined && joined->complete());
    return joined->take_block();
}

TEST(block_splitter, call_blocks_split_at_4000_then_4072_bytes)
{
    struct split_case {
        std::size_t length;
        std::vector<packet_shape> expected; // type, packet_size, total (start) or offset (step)
    };
    // A call_start has 96 bytes ahead of its chunk and a step has 24, so a 4096-byte slot holds
    // 4000 or 4072 bytes of the block. For 4001 bytes the start is full and one byte is left,
    // giving a step of 24 + 1 = 25 bytes at offset 4000.
    const split_case cases[] = {
        {0, {{4, 96, 0}}},
        {1, {{4, 97, 1}}},
        {4000, {{4, 4096, 4000}}},
        {4001, {{4, 4096, 4001}, {5, 25, 4000}}},
        {4000 + 4072, {{4, 4096, 8072}, {5, 4096, 4000}}},
        {4000 + 4072 + 1, {{4, 4096, 8073}, {5, 4096, 4000}, {5, 25, 8072}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        recording_channel channel;
        const auto block = counting_block(c.length);
        // The block senders return an error code, so false means success.
        EXPECT_FALSE(send_call_block(channel, 11, 2, "method", 0, block));
        const auto got = shapes(channel);
        // Must stop the test on a mismatch, as the loop below indexes both lists by the same
        // count.
        ASSERT_EQ(got.size(), c.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].type, c.expected[i].type);
            EXPECT_EQ(got[i].size, c.expected[i].size);
            EXPECT_EQ(got[i].offset_or_total, c.expected[i].offset_or_total);
        }
        for (const auto& packet : channel.packets)
            EXPECT_EQ(read_packet(packet)->header.seq_id, 11u);
        // Only the call_start carries the caller's flags; steps carry none.
        EXPECT_EQ(join(channel), block);
    }
}

TEST(block_splitter, result_blocks_split_at_4072_bytes)
{
    struct split_case {
        std::size_t length;
        std::vector<packet_shape> expected;
    };
    // A ret_start has only 24 bytes ahead of its chunk, the same as a step, so each full packet
    // carries 4072 bytes. Three full packets therefore start at 0, 4072 and 8144, and no empty
    // step follows a block that ends on a boundary.
    const split_case cases[] = {
        {0, {{6, 24, 0}}},
        {4072, {{6, 4096, 4072}}},
        {4073, {{6, 4096, 4073}, {7, 25, 4072}}},
        {3 * 4072, {{6, 4096, 3 * 4072}, {7, 4096, 4072}, {7, 4096, 2 * 4072}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        recording_channel channel;
        const auto block = counting_block(c.length);
        EXPECT_FALSE(send_ret_block(channel, 5, block));
        const auto got = shapes(channel);
        ASSERT_EQ(got.size(), c.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].type, c.expected[i].type);
            EXPECT_EQ(got[i].size, c.expected[i].size);
            EXPECT_EQ(got[i].offset_or_total, c.expected[i].offset_or_total);
        }
        EXPECT_EQ(join(channel), block);
    }
}

TEST(block_splitter, flags_travel_only_in_the_start_packet)
{
    recording_channel channel;
    // 5000 bytes is 4000 in the start and 1000 in one step, the least that shows both kinds of
    // packet.
    EXPECT_FALSE(send_call_block(channel, 1, 0, "f", ipc_rpc::rpc_flag_no_reply, counting_block(5000)));
    ASSERT_EQ(channel.packets.size(), 2u);
    EXPECT_EQ(read_packet(channel.packets[0])->header.flags(), 1u);
    EXPECT_EQ(read_packet(channel.packets[1])->header.flags(), 0u);
}

TEST(block_splitter, a_closed_channel_ends_the_block_with_code_42)
{
    const auto closed = ipc_rpc::make_error_code(ipc_rpc::status::connection_closed);
    struct closing_case {
        const char* name;
        std::size_t acquisitions;
        std::size_t sends;
        std::size_t packets_sent;
    };
    // A limit of 100 is never reached, so each row fails for one reason only. With 2 allowed, the
    // start and the first step go out and the third packet fails.
    const closing_case cases[] = {
        {"no slot for the start", 0, 100, 0},
        {"start refused", 100, 0, 0},
        {"no slot for the second step", 2, 100, 2},
        {"second step refused", 100, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One start and two full steps. The result block below also needs three packets, which is
        // why both directions share the expected counts.
        const auto block = counting_block(4000 + 2 * 4072);
        recording_channel call_channel;
        call_channel.acquisitions_allowed = c.acquisitions;
        call_channel.sends_allowed = c.sends;
        EXPECT_EQ(send_call_block(call_channel, 1, 0, "f", 0, block), closed);
        EXPECT_EQ(call_channel.packets.size(), c.packets_sent);

        recording_channel ret_channel;
        ret_channel.acquisitions_allowed = c.acquisitions;
        ret_channel.sends_allowed = c.sends;
        EXPECT_EQ(send_ret_block(ret_channel, 1, counting_block(3 * 4072)), closed);
        EXPECT_EQ(ret_channel.packets.size(), c.packets_sent);
    }
}

TEST(block_splitter, ret_err_is_never_split)
{
    struct err_case {
        std::size_t block_length;
        ret_err_outcome outcome;
        std::size_t packet_size;
    };
    // An error block fits while 24 + length stays within 4096, so 4072 is the largest. At 4073 the
    // block is dropped whole and the bare 24-byte packet still delivers the error code.
    const err_case cases[] = {
        {0, ret_err_outcome::sent, 24},
        {10, ret_err_outcome::sent, 34},
        {4072, ret_err_outcome::sent, 4096},
        {4073, ret_err_outcome::sent_without_block, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.block_length);
        recording_channel channel;
        EXPECT_EQ(send_ret_err(channel, 3, 20, counting_block(c.block_length)), c.outcome);
        ASSERT_EQ(channel.packets.size(), 1u);
        EXPECT_EQ(channel.packets[0].size(), c.packet_size);
        EXPECT_EQ(read_ret_err(channel.packets[0])->code, 20);
    }
    recording_channel closed;
    closed.acquisitions_allowed = 0;
    // A closed channel has its own outcome, distinct from an error sent without its block.
    EXPECT_EQ(send_ret_err(closed, 3, 20, {}), ret_err_outcome::channel_closed);
}

TEST(block_splitter, call_close_is_one_24_byte_packet)
{
    recording_channel channel;
    // Unlike the block senders, this one returns true on success.
    EXPECT_TRUE(send_call_close(channel, 8, 0, 2));
    ASSERT_EQ(channel.packets.size(), 1u);
    EXPECT_EQ(channel.packets[0].size(), 24u);
    EXPECT_EQ(read_call_close(channel.packets[0])->handle, 2u);
    channel.sends_allowed = 0;
    EXPECT_FALSE(send_call_close(channel, 9, 0, 2));
}

} // namespace

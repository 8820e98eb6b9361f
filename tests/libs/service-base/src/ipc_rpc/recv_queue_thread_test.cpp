// The receive thread over a real packet channel in one process: the test
// writes into the channel as the peer would; packets reach the caller or the
// callee, bad ones are logged and their slots come back, notification bits
// reach the callback in order, a split block the peer leaves half sent is
// dropped at its stall limit, and closing ends the thread and its calls.
#include "ipc_rpc/impl/recv_queue_thread.h"

#include "ipc_rpc/impl/packet_reader.h"
#include "ipc_rpc/resource_limits.h"
#include "ipc_rpc/rpc_call_context.h"
#include "ipc_logging.h"
#include "rpc_test_packets.h"
#include "support/ipc_rpc/capturing_channel.h"
#include "support/ipc_rpc/manual_executor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

namespace {

using namespace rpc_test;
using namespace ipc_rpc::impl;

class recv_queue : public ::testing::Test {
protected:
    void SetUp() override { start_receiver(); }

    void start_receiver()
    {
        receiver.start("tst-recv", [this](uint64_t id) {
            std::lock_guard lock(mutex);
            notified.push_back(id);
            woken.notify_all();
        });
    }

    /// Writes a packet into a slot as the peer; `size` overrides its packet_size.
    void send(const bytes& packet, std::optional<uint32_t> size = std::nullopt)
    {
        std::span<std::byte> slot = channel.acquire_send_slot_until(std::chrono::steady_clock::now() + limit);
        ASSERT_EQ(slot.size(), 4096u);
        std::copy(packet.begin(), packet.end(), slot.begin());
        if (size)
            std::memcpy(slot.data() + 4, &*size, sizeof *size);
        ASSERT_TRUE(channel.push_packet(slot));
    }
    /// Packets go before bits, so once this bit arrives every packet sent
    /// before it has been handled and its slot released.
    void settle()
    {
        ASSERT_TRUE(channel.signal_notification(511));
        std::unique_lock lock(mutex);
        ASSERT_TRUE(woken.wait_for(lock, limit, [&] { return !notified.empty() && notified.back() == 511; }));
        notified.pop_back();
    }
    /// True when all 16 slots are free again.
    bool all_slots_released()
    {
        std::vector<std::span<std::byte>> slots;
        for (int i = 0; i < 16; ++i) {
            auto slot = channel.acquire_send_slot_until(std::chrono::steady_clock::now() + limit);
            if (slot.empty())
                return false;
            slots.push_back(slot);
        }
        for (auto slot : slots) { // hand them back through the ring, as an empty packet each
            std::memset(slot.data(), 0, 16);
            channel.push_packet(slot);
        }
        settle();
        return true;
    }

    const std::chrono::seconds limit{5};
    std::shared_ptr<gds_helper::log::log_control> logging = set_up_ipc_logging(gds_helper::log::level::trace);
    log_capture log;
    shm_channel channel{shared_memory_impl::create_anonymous()};
    ipc_rpc_test::capturing_channel replies;
    rpc_caller_instance caller{replies};
    function_table_set tables = [] {
        function_table_set with_one;
        with_one.add("", "take", [](ipc_rpc::rpc_call_context&) { return ipc_rpc::status::success; });
        return with_one;
    }();
    std::shared_ptr<peer_byte_budget> budget = std::make_shared<peer_byte_budget>(1u << 20, 1u << 20);
    ipc_rpc::resource_limits limits = [] {
        ipc_rpc::resource_limits short_stall;
        short_stall.partial_call_stall = std::chrono::milliseconds(200);
        return short_stall;
    }();
    rpc_callee_instance callee{replies,
                               std::make_shared<ipc_rpc_test::manual_executor>(),
                               tables,
                               [] { return std::shared_ptr<ipc_rpc::rpc_connection_client>(); },
                               limits,
                               {budget, 7}};
    recv_queue_thread receiver{channel, caller, callee};
    std::mutex mutex;
    std::condition_variable woken;
    std::vector<uint64_t> notified;
};

// Bits set while nobody takes them: the receive thread starts only after all
// are set, so it must find them in one take (a running thread could take the
// first 70 before the others are set, and then see 70 again, rightly).
class recv_queue_started_late : public recv_queue {
protected:
    void SetUp() override {}
};

TEST_F(recv_queue_started_late, notification_bits_arrive_lowest_first_each_once)
{
    for (uint64_t id : {70, 3, 70, 512})
        ASSERT_TRUE(channel.signal_notification(id));
    start_receiver();
    settle();
    EXPECT_EQ(notified, (std::vector<uint64_t>{3, 70}));
}

TEST_F(recv_queue, bad_packets_are_logged_and_their_slots_released)
{
    struct row {
        const char* name;
        bytes packet;
        std::optional<uint32_t> size;
        std::string logged;
    };
    const std::vector<row> rows = {
        {"packet_size beyond the slot", call_close(1, 2), 5000,
         "error|receive_span failed with: rpc_packet_header::packet_size too large (4096 bytes)"},
        {"announce through shared memory", [] { bytes p = call_close(7, 2); p[0] = std::byte{1}; return p; }(), {},
         "error|Announce packets should be sent via the control socket. Id: 1, seq_id=7, pckt-size=24"},
        {"unknown kind", [] { bytes p = call_close(8, 2); p[0] = std::byte{9}; return p; }(), {},
         "error|Unknown rpc_packet_type received. Id: 9, seq_id=8, pckt-size=24"},
        {"kind 0", bytes(16), 16, "error|Unknown rpc_packet_type received. Id: 0, seq_id=0, pckt-size=16"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        log.clear();
        send(r.packet, r.size);
        settle();
        EXPECT_NE(log.text().find(r.logged), std::string::npos) << log.text();
    }
    EXPECT_TRUE(all_slots_released());
    EXPECT_EQ(replies.packets().size(), 0u);
}

TEST_F(recv_queue, replies_reach_the_caller_and_calls_the_callee_with_a_trace_line)
{
    auto call = std::async(std::launch::async, [this] {
        bytes result;
        return caller.call(0, "fn", {}, result, 0);
    });
    ASSERT_TRUE(replies.wait_for(1));
    const uint64_t seq_id = seq_id_of(replies.packets()[0]);
    send(ret_err(seq_id, 31));
    ASSERT_EQ(call.wait_for(limit), std::future_status::ready);
    EXPECT_EQ(call.get(), 31);

    send(call_start(4, 0, "missing", 0, {}));
    settle();
    ASSERT_EQ(replies.packets().size(), 2u);
    EXPECT_EQ(type_of(replies.packets()[1]), 8); // the callee answered 5
    EXPECT_NE(log.text().find(fmt::format("trace|tst-recv, Packet recv type=ret_err   , id={:4}, len=   24", seq_id)),
              std::string::npos)
        << log.text();
}

// A peer that starts a split block and then sends nothing more: the
// receive thread, which would otherwise sleep until the next packet, drops
// the block at its stall limit, refuses its call with 43 and gives its bytes
// back.
TEST_F(recv_queue, a_half_received_block_is_dropped_at_its_stall_limit_without_another_packet)
{
    send(call_start(4, 0, "take", 8000, pattern(4000)));
    ASSERT_TRUE(replies.wait_for(1, std::chrono::seconds(30)));
    const bytes refusal = replies.packets()[0];
    EXPECT_EQ(type_of(refusal), 8);
    EXPECT_EQ(seq_id_of(refusal), 4u);
    EXPECT_EQ(read_ret_err(refusal)->code, 43);
    EXPECT_EQ(budget->held_total(), 0u); // given back before the refusal went out
    EXPECT_NE(log.text().find("gained no byte for 200 ms"), std::string::npos) << log.text();
    EXPECT_TRUE(all_slots_released());
}

TEST_F(recv_queue, closing_the_channel_ends_the_thread_and_the_calls_waiting_for_replies)
{
    auto call = std::async(std::launch::async, [this] {
        bytes result;
        return caller.call(0, "fn", {}, result, 0);
    });
    ASSERT_TRUE(replies.wait_for(1));
    channel.close(); // as the peer would; the thread is waiting in pop
    ASSERT_EQ(call.wait_for(limit), std::future_status::ready);
    EXPECT_EQ(call.get(), 42);
    receiver.stop();
    EXPECT_FALSE(receiver.running());
}

} // namespace

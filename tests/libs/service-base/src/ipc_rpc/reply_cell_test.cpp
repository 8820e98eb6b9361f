// The short call path, both ends in one process over real packet channels:
// replies handed to the waiting caller in its reply cell, calls answered on
// the receive thread, and a caller that never waits forever when the peer
// goes, nor beyond its reply limit. Also what a hostile peer may put into a
// cell.
#include "ipc_rpc/impl/client_connection_entry.h"
#include "ipc_rpc/impl/client_ipc_instance.h"
#include "ipc_rpc/impl/client_rpc_connection_client.h"
#include "ipc_rpc/impl/rpc_connection_client_server.h"

#include "ipc_rpc/rpc_call_context.h"
#include "ipc_rpc/rpc_error_category.h"
#include "current_thread_name.h"
#include "ipc_logging.h"
#include "rpc_test_packets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <string>
#include <thread>

namespace {

using namespace rpc_test;
using namespace ipc_rpc::impl;
using ipc_rpc::call_site;
using ipc_rpc::rpc_call_context;
using ipc_rpc::status;

uint32_t filled_write(shared_memory_impl& direction)
{
    return std::atomic_ref<uint32_t>(direction.page().filled_write).load();
}

/// A service entry and a producer instance joined by two channels; the
/// service answers "sized" (a pattern of the asked length), "thread" (the
/// name of the thread that ran it) on the executor and on the receive
/// thread, and "hold" (waits until the test opens the gate).
class reply_cell_pair : public ::testing::Test {
protected:
    reply_cell_pair()
    {
        function_table_set tables;
        tables.add("", "sized", [](rpc_call_context& context) {
            uint32_t size = 0;
            context.params.read_u32(size);
            context.output = pattern(size);
            return status::success;
        });
        const auto name_of_thread = [](rpc_call_context& context) {
            const std::string name = current_thread_name();
            const auto* data = reinterpret_cast<const std::byte*>(name.data());
            context.output.assign(data, data + name.size());
            return status::success;
        };
        tables.add("", "thread", name_of_thread);
        tables.add("", "thread_inline", name_of_thread, call_site::receive_thread);
        tables.add("", "hold", [this](rpc_call_context&) {
            held.count_down();
            gate.wait();
            return status::success;
        });
        service_entry = std::make_shared<client_connection_entry>("client-9", service_pool, to_client, to_service,
                                                                  tables, limits);
        service = std::make_shared<rpc_connection_client_server>(service_entry);
        service_entry->set_connection(service);
        client_instance = std::make_shared<client_ipc_instance>("client-9", client_pool, to_service, to_client,
                                                                function_table_set{}, limits);
        client = std::make_shared<client_rpc_connection_client>(client_instance);
        client_instance->set_connection(client);
        service_entry->start("srv-ipc-recv", nullptr);
        client_instance->start("clt-ipc-recv", nullptr);
    }
    ~reply_cell_pair() override
    {
        open_gate();
        client_instance->close();
        service_entry->close();
    }

    void open_gate()
    {
        if (!gate_opened.exchange(true))
            gate.count_down();
    }
    std::string call_text(std::string_view name)
    {
        bytes result;
        if (std::error_code failed = client->call(0, name, {}, result, 0))
            return "error " + std::to_string(failed.value());
        return {reinterpret_cast<const char*>(result.data()), result.size()};
    }

    std::shared_ptr<gds_helper::log::log_control> logging = set_up_ipc_logging(gds_helper::log::level::off);
    ipc_rpc::resource_limits limits = [] {
        ipc_rpc::resource_limits small;
        small.running_calls = 1; // a second call of the connection queues behind a held one
        return small;
    }();
    std::shared_ptr<shared_memory_impl> to_client = shared_memory_impl::create_anonymous();
    std::shared_ptr<shared_memory_impl> to_service = shared_memory_impl::create_anonymous();
    std::shared_ptr<ipc_rpc::executor_thread_pool_interface> service_pool =
        ipc_rpc::make_executor_thread_pool("srv-exec-", 2);
    std::shared_ptr<ipc_rpc::executor_thread_pool_interface> client_pool =
        ipc_rpc::make_executor_thread_pool("clt-exec-", 2);
    std::latch held{1};
    std::latch gate{1};
    std::atomic<bool> gate_opened{false};
    std::shared_ptr<client_connection_entry> service_entry;
    std::shared_ptr<ipc_rpc::rpc_connection_client> service;
    std::shared_ptr<client_ipc_instance> client_instance;
    std::shared_ptr<ipc_rpc::rpc_connection_client> client;
};

TEST_F(reply_cell_pair, one_packet_replies_reach_the_caller_in_its_cell_and_longer_ones_take_the_ring)
{
    struct case_row {
        uint32_t size;
        uint32_t ring_packets; // packets the reply puts into the client's filled ring
    };
    for (const case_row& row : {case_row{0, 0}, case_row{1, 0}, case_row{4072, 0}, case_row{4073, 2},
                                case_row{3 * 4072 + 1, 4}}) {
        SCOPED_TRACE(row.size);
        bytes params(4);
        std::memcpy(params.data(), &row.size, 4);
        const uint32_t before = filled_write(*to_client);
        bytes result;
        ASSERT_FALSE(client->call(0, "sized", params, result, 0));
        EXPECT_EQ(result, pattern(row.size));
        EXPECT_EQ((filled_write(*to_client) - before) % 32, row.ring_packets);
    }
    // Errors fit into one packet too.
    const uint32_t before = filled_write(*to_client);
    bytes result;
    EXPECT_EQ(client->call(0, "missing", {}, result, 0).value(), 5);
    EXPECT_EQ((filled_write(*to_client) - before) % 32, 1u) << "a refusal of the receive thread takes the ring";
}

TEST_F(reply_cell_pair, many_threads_with_long_and_short_replies_each_get_their_own)
{
    // More callers than cells: the callers without one wait the usual way,
    // and multi-packet replies of concurrent calls interleave in the ring.
    constexpr int threads = 80;
    std::vector<std::future<bool>> done;
    for (int t = 0; t < threads; ++t)
        done.push_back(std::async(std::launch::async, [this, t] {
            for (int round = 0; round < 20; ++round) {
                const uint32_t size = static_cast<uint32_t>((t * 997 + round * 4099) % 20000);
                bytes params(4);
                std::memcpy(params.data(), &size, 4);
                bytes result;
                if (client->call(0, "sized", params, result, 0) || result != pattern(size))
                    return false;
            }
            return true;
        }));
    for (auto& result : done)
        EXPECT_TRUE(result.get());
}

TEST_F(reply_cell_pair, in_memory_functions_run_on_the_receive_thread_unless_a_call_of_the_connection_waits)
{
    EXPECT_EQ(call_text("thread_inline"), "srv-ipc-recv");
    EXPECT_EQ(call_text("thread").rfind("srv-exec-", 0), 0u);

    // One call holds the connection's only executor share and a second one
    // queues behind it: the in-memory call must not overtake the queued one.
    auto holding = std::async(std::launch::async, [this] { return call_text("hold"); });
    held.wait();
    auto queued = std::async(std::launch::async, [this] { return call_text("thread"); });
    while (service_entry->callee().queued_calls() == 0)
        std::this_thread::yield();
    auto in_memory = std::async(std::launch::async, [this] { return call_text("thread_inline"); });
    // On a busy machine the caller's thread may not even have sent the call
    // before the gate opens, and a call that arrives once nothing waits rightly
    // runs on the receive thread: wait until the service has it queued (or,
    // if it overtakes, has answered it).
    while (service_entry->callee().queued_calls() < 2 &&
           in_memory.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    }
    EXPECT_EQ(in_memory.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    open_gate();
    EXPECT_EQ(holding.get(), "");
    EXPECT_EQ(queued.get().rfind("srv-exec-", 0), 0u);
    EXPECT_EQ(in_memory.get().rfind("srv-exec-", 0), 0u) << "it ran behind the queued call";
}

TEST_F(reply_cell_pair, a_caller_waiting_in_its_cell_returns_42_when_the_service_goes)
{
    auto holding = std::async(std::launch::async, [this] { return call_text("hold"); });
    held.wait();
    service_entry->shut_down();
    ASSERT_EQ(holding.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(holding.get(), "error 42");
    EXPECT_EQ(call_text("thread_inline"), "error 42");
}

TEST_F(reply_cell_pair, a_call_past_its_reply_limit_returns_44_and_its_late_reply_reaches_no_later_call)
{
    client_instance->caller().limit_reply_wait(std::chrono::milliseconds(200));
    EXPECT_EQ(call_text("hold"), "error 44");
    EXPECT_EQ(client_instance->caller().pending_transactions(), 0u);
    // The held call's reply comes late, after the cell went back: each later
    // call, in a cell or through the ring, gets its own reply.
    held.wait();
    open_gate();
    for (int round = 0; round < 50; ++round) {
        const uint32_t size = round % 2 == 0 ? 8u : 9000u;
        bytes params(4);
        std::memcpy(params.data(), &size, 4);
        bytes result;
        ASSERT_FALSE(client->call(0, "sized", params, result, 0)) << round;
        EXPECT_EQ(result, pattern(size)) << round;
    }
    EXPECT_EQ(ipc_rpc::make_error_code(status::reply_timeout), std::errc::timed_out);
}

TEST(client_limits, calls_to_a_peer_that_takes_no_packet_end_with_44_once_its_ring_is_full)
{
    const auto logging = set_up_ipc_logging(gds_helper::log::level::off);
    const auto to_client = shared_memory_impl::create_anonymous();
    const auto to_service = shared_memory_impl::create_anonymous();
    const auto pool = ipc_rpc::make_executor_thread_pool("clt-exec-", 1);
    // No service reads: the calls' packets stay in the ring until it is full.
    auto instance = std::make_shared<client_ipc_instance>("client-9", pool, to_service, to_client,
                                                          function_table_set{}, ipc_rpc::resource_limits{});
    auto client = std::make_shared<client_rpc_connection_client>(instance);
    instance->set_connection(client);
    instance->caller().limit_reply_wait(std::chrono::milliseconds(50));
    instance->limit_send_slot_wait(std::chrono::milliseconds(50));
    instance->start("clt-ipc-recv", nullptr);
    for (int call = 0; call < 24; ++call) {
        bytes result;
        EXPECT_EQ(client->call(0, "sized", {}, result, 0), status::reply_timeout) << call;
    }
    // A closed channel is no timeout.
    instance->close();
    bytes result;
    EXPECT_EQ(client->call(0, "sized", {}, result, 0), status::connection_closed);
}

TEST_F(reply_cell_pair, a_peer_that_vanishes_without_waking_anyone_still_ends_the_wait)
{
    auto holding = std::async(std::launch::async, [this] { return call_text("hold"); });
    held.wait();
    // Only the flag, as a peer that died while closing: no futex word moves.
    std::atomic_ref<uint8_t>(to_client->page().closed).store(1);
    ASSERT_EQ(holding.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(holding.get(), "error 42");
}

} // namespace

// Both ends of a connection in one process, over two packet channels: the
// connection objects of the service and of the producer, notification ids,
// calls in both directions, and a peer that stops taking packets.
#include "ipc_rpc/impl/block_splitter.h"
#include "ipc_rpc/impl/client_connection_entry.h"
#include "ipc_rpc/impl/client_ipc_instance.h"
#include "ipc_rpc/impl/client_rpc_connection_client.h"
#include "ipc_rpc/impl/rpc_connection_client_server.h"
#include "ipc_rpc/impl/thread_reaper.h"

#include "ipc_rpc/rpc_call_context.h"
#include "ipc_rpc/rpc_error_category.h"
#include "ipc_logging.h"
#include "rpc_test_packets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace {

using namespace rpc_test;
using namespace ipc_rpc::impl;
using ipc_rpc::rpc_call_context;
using ipc_rpc::status;

function_table_set test_tables(std::string_view prefix)
{
    function_table_set tables;
    tables.add("", "whoami", [prefix](rpc_call_context& context) {
        const auto* data = reinterpret_cast<const std::byte*>(prefix.data());
        context.output.assign(data, data + prefix.size());
        return status::success;
    });
    tables.add("", "sized", [](rpc_call_context& context) {
        uint32_t size = 0;
        context.params.read_u32(size);
        context.output = pattern(size);
        return status::success;
    });
    return tables;
}

/// A service entry and a producer instance joined by two channels.
class connection_pair : public ::testing::Test {
protected:
    connection_pair()
    {
        auto to_client = shared_memory_impl::create_anonymous();
        auto to_service = shared_memory_impl::create_anonymous();
        service_entry = std::make_shared<client_connection_entry>("client-7", service_pool, to_client, to_service,
                                                                  test_tables("service"), limits);
        service = std::make_shared<rpc_connection_client_server>(service_entry);
        service_entry->set_connection(service);
        client_instance = std::make_shared<client_ipc_instance>("client-7", client_pool, to_service, to_client,
                                                                test_tables("client"), limits);
        client = std::make_shared<client_rpc_connection_client>(client_instance);
        client_instance->set_connection(client);
    }
    ~connection_pair() override
    {
        if (client_instance)
            client_instance->close();
        if (service_entry)
            service_entry->close();
    }

    void start()
    {
        service_entry->start("srv-ipc-recv", nullptr);
        client_instance->start("clt-ipc-recv", [this](uint64_t id) {
            std::lock_guard lock(mutex);
            notified.push_back(id);
            woken.notify_all();
        });
    }
    bool wait_notified(std::size_t count)
    {
        std::unique_lock lock(mutex);
        return woken.wait_for(lock, std::chrono::seconds(5), [&] { return notified.size() >= count; });
    }

    std::shared_ptr<gds_helper::log::log_control> logging = set_up_ipc_logging(gds_helper::log::level::off);
    ipc_rpc::resource_limits limits = [] {
        ipc_rpc::resource_limits small;
        small.reply_slot_wait = std::chrono::milliseconds(200);
        small.close_reply_wait = std::chrono::milliseconds(5000);
        return small;
    }();
    std::shared_ptr<ipc_rpc::executor_thread_pool_interface> service_pool =
        ipc_rpc::make_executor_thread_pool("srv-exec-", 2);
    std::shared_ptr<ipc_rpc::executor_thread_pool_interface> client_pool =
        ipc_rpc::make_executor_thread_pool("clt-exec-", 2);
    std::shared_ptr<client_connection_entry> service_entry;
    std::shared_ptr<ipc_rpc::rpc_connection_client> service;
    std::shared_ptr<client_ipc_instance> client_instance;
    std::shared_ptr<ipc_rpc::rpc_connection_client> client;
    std::mutex mutex;
    std::condition_variable woken;
    std::vector<uint64_t> notified;
};

TEST_F(connection_pair, notification_ids_are_handed_out_lowest_free_first)
{
    EXPECT_EQ(service->alloc_notification_id(), 0u);
    EXPECT_EQ(service->alloc_notification_id(), 1u);
    EXPECT_EQ(service->alloc_notification_id(), 2u);
    service->free_notification_id(1);
    service->free_notification_id(1); // freeing a free id is harmless
    service->free_notification_id(512); // refused; frees nothing
    EXPECT_EQ(service->alloc_notification_id(), 1u);
    for (uint64_t id = 3; id < 512; ++id)
        ASSERT_EQ(service->alloc_notification_id(), id);
    EXPECT_EQ(service->alloc_notification_id(), std::nullopt); // the 513th
    service->free_notification_id(300);
    EXPECT_EQ(service->alloc_notification_id(), 300u);

    // The producer's connection neither hands out nor signals ids.
    EXPECT_EQ(client->alloc_notification_id(), std::nullopt);
    client->free_notification_id(0);
    EXPECT_FALSE(client->signal_notification(0));
}

// Whoever raises an id holds the connection's notification target, never
// the connection: the connection, and the client's objects with it, end on
// the thread that lets it go, not on one raising an id meanwhile (the USB
// event thread delivering a camera's event holds locks that the end of the
// client's objects takes). Once the connection has gone the target does
// nothing.
TEST_F(connection_pair, the_notification_target_keeps_no_part_of_the_connection)
{
    start();
    const auto target = service->notifications();
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(client->notifications(), nullptr); // the producer's connection signals nothing
    const auto id = service->alloc_notification_id();
    ASSERT_TRUE(id.has_value());
    ASSERT_TRUE(target->signal(*id));
    ASSERT_TRUE(wait_notified(1));

    std::atomic<bool> raising{true};
    std::jthread raiser([&] {
        while (raising.load())
            (void)target->signal(*id);
    });
    const std::weak_ptr<client_connection_entry> entry = service_entry;
    const std::weak_ptr<ipc_rpc::rpc_connection_client> connection = service;
    service_entry->close();
    service.reset();
    service_entry.reset();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!entry.expired() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(entry.expired()) << "the raising thread keeps the connection";
    EXPECT_TRUE(connection.expired());
    raising = false;
    raiser.join();
    EXPECT_FALSE(target->signal(*id));
    target->free(*id);
}

TEST_F(connection_pair, calls_go_both_ways_and_notifications_from_service_to_client)
{
    start();
    bytes result;
    EXPECT_FALSE(client->call(0, "whoami", {}, result, 0));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(result.data()), result.size()), "service");
    EXPECT_FALSE(service->call(0, "whoami", {}, result, 0));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(result.data()), result.size()), "client");

    const std::error_code missing = client->call(0, "nothing", {}, result, 0);
    EXPECT_EQ(missing, ipc_rpc::make_error_code(status::function_not_found));
    EXPECT_EQ(&missing.category(), &ipc_rpc::rpc_error_category());

    auto handle = service->register_object({"", std::make_shared<int>(1), {}});
    ASSERT_TRUE(handle);
    EXPECT_EQ(*handle, 2u);
    EXPECT_FALSE(client->close_handle(*handle, 0));
    EXPECT_EQ(client->close_handle(*handle, 0), ipc_rpc::make_error_code(status::object_not_found));

    EXPECT_TRUE(service->signal_notification(3));
    EXPECT_TRUE(service->signal_notification(70));
    ASSERT_TRUE(wait_notified(2));
    EXPECT_EQ(notified, (std::vector<uint64_t>{3, 70}));
}

TEST_F(connection_pair, after_the_client_has_gone_calls_fail_with_42_and_signals_with_false)
{
    start();
    client_instance->close();
    bytes result;
    const std::error_code closed = client->call(0, "whoami", {}, result, 0);
    EXPECT_EQ(closed, ipc_rpc::make_error_code(status::connection_closed));
    EXPECT_EQ(closed.message(), "Connection was closed");
    EXPECT_FALSE(service->signal_notification(1));
    // The service's receive thread saw the closed channel and closed its caller.
    EXPECT_EQ(service->call(0, "whoami", {}, result, 0), ipc_rpc::make_error_code(status::connection_closed));
}

TEST_F(connection_pair, a_client_that_stops_taking_replies_has_its_connection_closed)
{
    // Only the service runs; the client reads nothing, so a reply of 25
    // packets fills the 16 slots and waits.
    service_entry->start("srv-ipc-recv", nullptr);
    auto pending = std::async(std::launch::async, [this] {
        bytes result;
        return service->call(0, "whoami", {}, result, 0);
    });
    uint32_t size = 100000;
    bytes params(4);
    std::memcpy(params.data(), &size, 4);
    // Written straight into the channel: the client's caller would wait for
    // a receive thread this test never starts.
    ASSERT_FALSE(send_call_block(*client_instance, 1, 0, "sized", 0, params));
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(pending.get(), ipc_rpc::make_error_code(status::connection_closed));
    // The call may have ended waiting for its own slot, as the outgoing
    // channel closed; the incoming one closes right after.
    EXPECT_TRUE(service_entry->outgoing().is_closed());
    for (int i = 0; i < 5000 && !service_entry->incoming().is_closed(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(service_entry->incoming().is_closed());
    // The executor thread is free again.
    std::promise<void> ran;
    service_pool->post([&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST_F(connection_pair, the_producer_traces_every_packet_it_sends_and_the_service_none)
{
    logging = set_up_ipc_logging(gds_helper::log::level::trace);
    log_capture log;
    start();
    bytes result;
    ASSERT_FALSE(client->call(0, "whoami", {}, result, 0));
    ASSERT_FALSE(service->call(0, "whoami", {}, result, 0));
    const std::string text = log.text();
    EXPECT_NE(text.find("trace|clt-ipc-send, Packet sent type=call_start, id=   1, len=   96"), std::string::npos)
        << text;
    // The reply to the service's call: "client" behind a 24-byte header.
    EXPECT_NE(text.find("trace|clt-ipc-send, Packet sent type=ret_start , id=   1, len=   30"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("Packet sent type=ret_start , id=   1, len=   31"), std::string::npos); // "service", untraced
}

// The producer lets go of its connection from within a notification
// callback, on the connection's own receive thread: the endpoint is destroyed
// there once the callback has returned, and the process goes on.
TEST_F(connection_pair, an_endpoint_released_on_its_own_receive_thread_is_destroyed_there)
{
    std::weak_ptr<client_ipc_instance> watched = client_instance;
    std::promise<std::thread::id> released_on;
    auto holder = std::make_shared<std::shared_ptr<ipc_rpc::rpc_connection_client>>(std::move(client));
    service_entry->start("srv-ipc-recv", nullptr);
    client_instance->start("clt-ipc-recv", [holder, &released_on](uint64_t) {
        if (!*holder)
            return;
        holder->reset();
        released_on.set_value(std::this_thread::get_id());
    });
    client_instance.reset();
    ASSERT_FALSE(watched.expired()); // the connection object still holds it
    EXPECT_TRUE(service->signal_notification(4));
    auto released = released_on.get_future();
    ASSERT_EQ(released.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_NE(released.get(), std::this_thread::get_id());
    for (int i = 0; i < 5000 && !watched.expired(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(watched.expired());
    // Its close reached the service's end as well.
    for (int i = 0; i < 5000 && !service_entry->incoming().is_closed(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(service_entry->incoming().is_closed());
}

} // namespace

namespace {

/// An object whose teardown takes a while, as a camera's close may.
struct slow_to_close {
    explicit slow_to_close(std::atomic<bool>& closed) : closed_(closed) {}
    ~slow_to_close()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        closed_.store(true);
    }
    std::atomic<bool>& closed_;
};

// As above, with the thread counted by a reaper (the server's): once the
// reaper's wait returns, the connection's objects are gone, however long
// their teardown takes; a thread left detached would still be tearing down.
TEST_F(connection_pair, a_reaper_waits_for_the_teardown_on_the_connections_own_receive_thread)
{
    const auto reaper = std::make_shared<thread_reaper>();
    std::atomic<bool> closed{false};
    ASSERT_TRUE(client->register_object({"", std::make_shared<slow_to_close>(closed), {}}));
    std::promise<void> released_promise;
    auto released = released_promise.get_future();
    auto holder = std::make_shared<std::shared_ptr<ipc_rpc::rpc_connection_client>>(std::move(client));
    service_entry->start("srv-ipc-recv", nullptr);
    client_instance->start(
        "clt-ipc-recv",
        [holder, &released_promise](uint64_t) {
            if (!*holder)
                return;
            holder->reset();
            released_promise.set_value();
        },
        reaper);
    client_instance.reset();
    EXPECT_EQ(reaper->running(), 1u);
    EXPECT_TRUE(service->signal_notification(4));
    ASSERT_EQ(released.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(reaper->wait_all(std::chrono::seconds(30)));
    EXPECT_TRUE(closed.load());
    EXPECT_EQ(reaper->running(), 0u);
}

} // namespace

// Server and client in separate processes (the other one is the peer
// program, started with fork and exec): connecting, a GenICam error and a
// large result crossing, and what each side sees when the other is killed.
#include "ipc_rpc/client/client_instance.h"
#include "ipc_rpc/impl/handed_file_ledger.h"
#include "ipc_rpc/impl/rpc_packet.h"
#include "ipc_rpc/rpc_codec.h"
#include "ipc_rpc/server/service.h"

#include "gds_service/rpc/genicam_error_registration.h"
#include "genicam_parser/genicam_error_category.h"
#include "support/ipc_rpc/endpoint_test_functions.h"
#include "support/ipc_rpc/patient_connect.h"
#include "support/ipc_rpc/peer_process.h"
#include "support/ipc_rpc/temp_service_location.h"
#include "ipc_logging.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using ipc_rpc::rpc_connection_client;
using ipc_rpc_test::peer_process;

constexpr auto bounded_wait = 10s;
constexpr unsigned test_alarm_seconds = 60;

class rpc_endpoint_process : public ::testing::Test {
protected:
    void SetUp() override
    {
        alarm(test_alarm_seconds);
        gds_service::rpc::register_genicam_error_category();
        ipc_rpc_test::register_endpoint_test_functions(registrar, hooks);
    }
    void TearDown() override { alarm(0); }

    std::unique_ptr<peer_process> start_peer(const std::string& mode, const std::string& second,
                                             const std::string& third)
    {
        // As long as the test may take: a 100 MiB parameter block under
        // ThreadSanitizer on a busy machine takes more than the default.
        return std::make_unique<peer_process>(ORV_RPC_ENDPOINT_PEER, std::vector<std::string>{mode, second, third},
                                              std::chrono::seconds(test_alarm_seconds));
    }
    std::unique_ptr<peer_process> start_peer_server()
    {
        auto peer = start_peer("server", location.id().path, location.id().name);
        EXPECT_EQ(peer->read_line(), "ready");
        return peer;
    }
    void start_server() { ASSERT_EQ(server.start(location.id(), registrar), std::error_code()); }

    std::shared_ptr<rpc_connection_client> connect(ipc_rpc::client::client_instance& client)
    {
        auto connected = ipc_rpc_test::connect_patiently(client, "test client", location.id(),
                                                         client_registrar.tables(), nullptr, nullptr);
        EXPECT_TRUE(connected) << connected.error().message();
        return connected ? *connected : nullptr;
    }

    // Some cases switch to other users, who must reach the socket folder.
    ipc_rpc_test::temp_service_location location{ipc_rpc_test::temp_service_location::reach::other_users};
    ipc_rpc_test::endpoint_test_hooks hooks;
    ipc_rpc::rpc_function_registrar registrar;
    ipc_rpc::rpc_function_registrar client_registrar;
    ipc_rpc::server::service server;
};

/// Waits (bounded) until the service holds no more than `count` open
/// descriptors (acknowledgements and closes reach it a moment after the
/// calls), then expects exactly that many.
void expect_descriptors_settle_at(pid_t service, std::size_t count)
{
    const auto end = std::chrono::steady_clock::now() + bounded_wait;
    while (ipc_rpc_test::open_descriptor_count(service) > count && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ipc_rpc_test::open_descriptor_count(service), count);
}

TEST_F(rpc_endpoint_process, calls_cross_to_a_service_in_another_process)
{
    auto peer = start_peer_server();
    ipc_rpc::client::client_instance client;
    auto connection = connect(client);
    ASSERT_NE(connection, nullptr);

    // An error of the GenICam category arrives as the same category and value.
    for (GenICam::error_value value : {GenICam::errors::invalid_parameter, GenICam::errors::node_locked, 0x80000abcu}) {
        std::vector<std::byte> params;
        ipc_rpc::encode(params, value);
        std::vector<std::byte> result;
        ASSERT_EQ(connection->call(0, "genicam_error", params, result, 0).value(), 0);
        ipc_rpc::rpc_param_reader reader(std::move(result));
        std::error_code received;
        ASSERT_TRUE(ipc_rpc::decode(reader, received));
        EXPECT_EQ(received, GenICam::make_error_code(value));
    }

    std::vector<std::byte> params;
    ipc_rpc::encode(params, uint64_t{1} << 20);
    std::vector<std::byte> block;
    ASSERT_EQ(connection->call(0, "result_block", params, block, 0).value(), 0);
    ASSERT_EQ(block.size(), std::size_t{1} << 20);
    for (std::size_t i = 0; i < block.size(); i += 4093)
        ASSERT_EQ(block[i], std::byte{static_cast<uint8_t>(i)}) << i;
}

// Results from one packet up to 1 MiB, on both sides of the size from which
// they travel as memory files, arrive byte for byte; each file is
// acknowledged, so the service holds none of them afterwards but the few it
// keeps for the next results of their sizes (two descriptors each).
TEST_F(rpc_endpoint_process, results_on_both_sides_of_the_file_size_arrive_exactly_and_are_let_go)
{
    auto peer = start_peer_server();
    ipc_rpc::client::client_instance client;
    auto connection = connect(client);
    ASSERT_NE(connection, nullptr);
    std::vector<std::byte> result;
    ASSERT_EQ(connection->call(0, "empty", {}, result, 0).value(), 0);
    const std::size_t idle_descriptors = ipc_rpc_test::open_descriptor_count(peer->pid());

    constexpr std::size_t file_size = ipc_rpc::impl::min_file_result_size;
    for (const std::size_t size : {std::size_t{4072}, std::size_t{4073}, file_size - 1, file_size, file_size + 1,
                                   std::size_t{1} << 20, std::size_t{300}}) {
        SCOPED_TRACE(size);
        for (int round = 0; round < 3; ++round) {
            std::vector<std::byte> params;
            ipc_rpc::encode(params, uint64_t{size});
            ASSERT_EQ(connection->call(0, "result_block", params, result, 0).value(), 0);
            ASSERT_EQ(result.size(), size);
            for (std::size_t i = 0; i < size; ++i)
                ASSERT_EQ(result[i], std::byte{static_cast<uint8_t>(i)}) << i;
        }
    }
    // Three sizes went as files; the last two are kept.
    const std::size_t kept_descriptors = idle_descriptors + 2 * ipc_rpc::impl::handed_file_ledger::max_idle_files;
    expect_descriptors_settle_at(peer->pid(), kept_descriptors);
}

// Parameter blocks on both sides of the result file size, up to the largest a
// call may have, arrive byte for byte, as a call start and its steps (a
// client hands the service no descriptor), and the service holds no more
// descriptors afterwards.
TEST_F(rpc_endpoint_process, parameters_on_both_sides_of_the_file_size_arrive_exactly_and_are_let_go)
{
    const auto logging = set_up_ipc_logging(gds_helper::log::level::trace);
    auto peer = start_peer_server();
    ipc_rpc::client::client_instance client;
    auto connection = connect(client);
    ASSERT_NE(connection, nullptr);
    std::vector<std::byte> result;
    ASSERT_EQ(connection->call(0, "empty", {}, result, 0).value(), 0);
    const std::size_t idle_descriptors = ipc_rpc_test::open_descriptor_count(peer->pid());

    constexpr std::size_t file_size = ipc_rpc::impl::min_file_result_size;
    constexpr std::size_t largest = ipc_rpc::impl::max_result_block_size;
    for (const std::size_t bytes : {std::size_t{4000}, file_size - 1, file_size, std::size_t{1} << 20, largest}) {
        SCOPED_TRACE(bytes);
        std::vector<std::byte> params(bytes);
        for (std::size_t i = 0; i < params.size(); ++i)
            params[i] = std::byte{static_cast<uint8_t>(i * 7 + i / 4096)};
        log_capture sent;
        ASSERT_EQ(connection->call(0, "param_digest", params, result, 0).value(), 0);
        ipc_rpc::rpc_param_reader reader(std::move(result));
        uint64_t size = 0;
        uint64_t digest = 0;
        ASSERT_TRUE(ipc_rpc::decode(reader, size) && ipc_rpc::decode(reader, digest));
        EXPECT_EQ(size, bytes);
        EXPECT_EQ(digest, ipc_rpc_test::block_digest(params));
        const std::string trace = sent.text();
        EXPECT_EQ(trace.find("type=call_step") != std::string::npos, bytes > 4000) << trace.substr(0, 400);
    }
    std::vector<std::byte> too_large(largest + 1);
    EXPECT_EQ(connection->call(0, "param_digest", too_large, result, 0).value(), 40);

    expect_descriptors_settle_at(peer->pid(), idle_descriptors);
}

// Large calls from many threads at once: every block arrives whole.
TEST_F(rpc_endpoint_process, concurrent_large_calls_beyond_the_files_in_flight_all_arrive)
{
    auto peer = start_peer_server();
    ipc_rpc::client::client_instance client;
    auto connection = connect(client);
    ASSERT_NE(connection, nullptr);
    constexpr int threads = 16;
    std::vector<std::future<bool>> calls;
    for (int t = 0; t < threads; ++t)
        calls.push_back(std::async(std::launch::async, [&, t] {
            bool all_arrived = true;
            for (int round = 0; round < 5; ++round) {
                std::vector<std::byte> params((std::size_t{1} << 20) + static_cast<std::size_t>(t),
                                              std::byte{static_cast<uint8_t>(t * 5 + round)});
                std::vector<std::byte> result;
                if (connection->call(0, "param_digest", params, result, 0).value() != 0)
                    return false;
                ipc_rpc::rpc_param_reader reader(std::move(result));
                uint64_t size = 0;
                uint64_t digest = 0;
                all_arrived = all_arrived && ipc_rpc::decode(reader, size) && ipc_rpc::decode(reader, digest) &&
                              size == params.size() && digest == ipc_rpc_test::block_digest(params);
            }
            return all_arrived;
        }));
    for (auto& call : calls)
        EXPECT_TRUE(call.get());
}

TEST_F(rpc_endpoint_process, killing_the_service_ends_pending_and_later_calls_with_42)
{
    auto peer = start_peer_server();
    ipc_rpc::client::client_instance client;
    auto connection = connect(client);
    ASSERT_NE(connection, nullptr);

    auto pending = std::async(std::launch::async, [&] {
        std::vector<std::byte> result;
        return connection->call(0, "block", {}, result, 0).value();
    });
    ASSERT_EQ(peer->read_line(), "blocked");
    peer->kill(SIGKILL);
    ASSERT_EQ(pending.wait_for(bounded_wait), std::future_status::ready);
    EXPECT_EQ(pending.get(), 42);

    std::vector<std::byte> result;
    EXPECT_EQ(connection->call(0, "empty", {}, result, 0).value(), 42);
}

TEST_F(rpc_endpoint_process, killing_a_client_destroys_its_connection_and_objects)
{
    start_server();
    auto peer = start_peer("client", location.id().path, location.id().name);
    const auto ready = peer->read_line();
    ASSERT_TRUE(ready && ready->starts_with("ready ")) << ready.value_or("(nothing)");
    std::weak_ptr<rpc_connection_client> service_side;
    ASSERT_TRUE(hooks.wait_for(bounded_wait, [&] {
        service_side = hooks.last_connection;
        return hooks.live_objects == 1 && !service_side.expired();
    }));

    // A call from the service to the client that never answers.
    auto pending = std::async(std::launch::async, [connection = service_side.lock()] {
        std::vector<std::byte> result;
        return connection->call(0, "hang", {}, result, 0).value();
    });
    peer->kill(SIGKILL);
    EXPECT_EQ(peer->wait(), 128 + SIGKILL);
    ASSERT_EQ(pending.wait_for(bounded_wait), std::future_status::ready);
    EXPECT_EQ(pending.get(), 42);
    EXPECT_TRUE(hooks.wait_for(bounded_wait, [&] { return hooks.live_objects == 0 && service_side.expired(); }));
    // The service has unmapped the connection's memory.
    for (int i = 0; i < 1000 && !location.mapped_objects().empty(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(location.mapped_objects().empty());
}

// The connection's memory exists only as descriptors of the service and of
// the client it was handed to: another user cannot reach it through the
// client's descriptors, while the client's own user can.
TEST_F(rpc_endpoint_process, another_user_cannot_reach_a_clients_shared_memory)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "changing users needs root";
    constexpr const char* first_user = "47110";
    constexpr const char* second_user = "47111";
    // Both users must reach the socket.
    ASSERT_EQ(::chmod(location.folder().c_str(), 0755), 0);
    start_server();

    auto first = start_peer("raw-client", location.id().path, first_user);
    const auto fds_line = first->read_line();
    ASSERT_TRUE(fds_line && fds_line->starts_with("fds ")) << fds_line.value_or("(nothing)");
    std::istringstream words(fds_line->substr(4));
    std::string pid;
    std::string to_client;
    std::string from_client;
    words >> pid >> to_client >> from_client;

    for (const std::string& fd : {to_client, from_client}) {
        const std::string path = "/proc/" + pid + "/fd/" + fd;
        SCOPED_TRACE(path);
        EXPECT_EQ(start_peer("try-open", path, second_user)->read_line(), "errno " + std::to_string(EACCES));
        EXPECT_EQ(start_peer("try-open", path, first_user)->read_line(), "opened");
    }
}

// The socket lies in a folder every user may write: a listener that another
// user (not root) put there is refused before anything is sent to it.
TEST_F(rpc_endpoint_process, a_listener_of_another_user_is_refused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "changing users needs root";
    ASSERT_EQ(::chmod(location.folder().c_str(), 0777), 0);
    auto fake = start_peer("fake-server-as", location.id().path, "47112");
    ASSERT_EQ(fake->read_line(), "ready");
    ipc_rpc::client::client_instance client;
    auto connected = client.connect("test client", location.id(), client_registrar.tables(), nullptr, nullptr);
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error(), std::error_code(EACCES, std::system_category()));
}

TEST_F(rpc_endpoint_process, a_second_service_on_a_live_socket_fails_and_the_first_goes_on)
{
    auto peer = start_peer_server();
    EXPECT_EQ(server.start(location.id(), registrar), std::error_code(EADDRINUSE, std::system_category()));
    struct stat info {};
    EXPECT_EQ(::stat(location.id().path.c_str(), &info), 0); // left to the live service

    ipc_rpc::client::client_instance client;
    auto connection = connect(client);
    ASSERT_NE(connection, nullptr);
    std::vector<std::byte> result;
    EXPECT_EQ(connection->call(0, "empty", {}, result, 0).value(), 0);
}

} // namespace

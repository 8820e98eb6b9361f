// The client against a fake service in another process that sends one
// chosen packet instead of a proper announce: a packet the client's checks
// refuse lets connect run into its one-second limit; an announce without the
// two shared-memory objects, or a socket closed before any announce, ends
// connect at once with an error.
#include "ipc_rpc/client/client_instance.h"
#include "ipc_rpc/impl/announce_packets.h"
#include "ipc_rpc/impl/function_table.h"
#include "ipc_rpc/rpc_error_category.h"

#include "support/ipc_rpc/golden_bytes.h"
#include "support/ipc_rpc/peer_process.h"
#include "support/ipc_rpc/temp_service_location.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

namespace {

using namespace ipc_rpc::impl;
using ipc_rpc_test::peer_process;

constexpr unsigned test_alarm_seconds = 60;

std::vector<std::byte> announce(std::string_view base, std::string_view uuid)
{
    const std::string to_client = "/" + std::string(base) + "_send_" + std::string(uuid);
    const std::string from_client = "/" + std::string(base) + "_recv_" + std::string(uuid);
    const service_announce_bytes bytes = make_service_announce(to_client, from_client);
    return {bytes.begin(), bytes.end()};
}

void set_packet_size(std::vector<std::byte>& packet, uint32_t size)
{
    for (std::size_t i = 0; i < sizeof size; ++i)
        packet.at(4 + i) = std::byte{static_cast<uint8_t>(size >> (8 * i))};
}

TEST(rpc_client_announce, a_refused_or_unusable_announce_fails_connect)
{
    alarm(test_alarm_seconds);
    ipc_rpc_test::temp_service_location location;
    const std::string base = location.id().name;
    constexpr std::string_view missing_uuid = "0f8e7d6c-5b4a-4938-8271-605f4e3d2c1b";
    const std::vector<std::byte> proper = announce(base, missing_uuid);

    auto size_271 = proper;
    set_packet_size(size_271, 271);
    auto size_above_read = proper;
    set_packet_size(size_above_read, 273);
    auto other_kind = proper;
    other_kind[0] = std::byte{2};
    const std::vector<std::byte> header_cut(proper.begin(), proper.begin() + 15);

    const auto timed_out = std::make_error_code(std::errc::timed_out);
    struct row {
        const char* name;
        std::vector<std::byte> packet;
        std::error_code expected;
    };
    const row rows[] = {
        {"size field 271", size_271, timed_out},
        {"size field above the bytes read", size_above_read, timed_out},
        {"kind other than 1", other_kind, timed_out},
        {"shorter than a header", header_cut, timed_out},
        {"no shared memory attached", proper, std::make_error_code(std::errc::bad_message)},
        // Turned away before any announce: at once, with its own reason.
        {"connection closed before the announce", {}, ipc_rpc::make_error_code(ipc_rpc::status::connection_closed)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        peer_process fake(ORV_RPC_ENDPOINT_PEER, {"fake-server", location.id().path, ipc_rpc_test::to_hex(r.packet)});
        ASSERT_EQ(fake.read_line(), "ready");
        ipc_rpc::client::client_instance client;
        auto connected = client.connect("test client", location.id(), function_table_set{}, nullptr, nullptr);
        ASSERT_FALSE(connected);
        EXPECT_EQ(connected.error(), r.expected);
        EXPECT_EQ(fake.read_line(), "sent");
        fake.close_input();
        EXPECT_EQ(fake.wait(), 0);
    }
    alarm(0);
}

} // namespace

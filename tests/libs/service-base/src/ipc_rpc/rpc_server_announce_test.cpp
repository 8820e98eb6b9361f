// The service's side of the control socket against a hand-written client:
// what it announces and hands over, which client_announce it takes (and
// which id the client's calls then run under), and the connections it ends:
// a malformed or repeated announce, no announce in time, a client over the
// connection bounds, a client that leaves without ever announcing itself.
#include "ipc_rpc/impl/announce_packets.h"
#include "ipc_rpc/impl/client_rpc_connection_client.h"
#include "ipc_rpc/linux/control_message.h"
#include "ipc_rpc/resource_limits.h"
#include "ipc_rpc/rpc_codec.h"
#include "ipc_rpc/server/service.h"

#include "support/ipc_rpc/endpoint_test_functions.h"
#include "support/ipc_rpc/golden_bytes.h"
#include "support/ipc_rpc/temp_service_location.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace ipc_rpc::impl;
using ipc_rpc::impl_linux::unique_fd;

/// A client written against the wire format only.
class raw_client {
public:
    /// `takes_descriptors` false: the socket refuses every descriptor sent
    /// to it (refusing() says whether the kernel could make it so).
    explicit raw_client(const std::string& path, bool takes_descriptors = true)
        : fd_(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0))
    {
        // This has to come before connect: the service sends its announce with the descriptors
        // without waiting for a word from the client, so a later change could miss it.
        if (!takes_descriptors)
            refusing_ = ipc_rpc::impl_linux::allow_descriptors(fd_.get(), false);
        // The address starts zeroed and at most sizeof sun_path - 1 characters are copied, because
        // copy() adds no terminating zero. A longer path would be cut, and the connect would then
        // go to another name.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        connected_ = ::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }

    bool connected() const { return connected_; }
    bool refusing() const { return refusing_; }
    /// The next message (bounded wait); nothing when none came or the
    /// service closed the socket.
    std::optional<ipc_rpc::impl_linux::received_message> next(std::vector<std::byte>& bytes)
    {
        bytes.assign(4096, std::byte{0});
        pollfd readable{fd_.get(), POLLIN, 0};
        // A closed socket also counts as readable, so this wait ends early on a close and the
        // receive below reports end_of_stream. Only silence uses up the full 10 seconds.
        if (::poll(&readable, 1, 10000) != 1)
            return std::nullopt;
        auto received = ipc_rpc::impl_linux::receive_control_message(fd_.get(), bytes);
        if (!received || received->end_of_stream)
            return std::nullopt;
        // Cuts the 4096-byte buffer to the message, so that callers can check announce.size() as
        // the packet's real length.
        bytes.resize(received->length);
        // Moved out because the message owns the descriptors that came with it; they now belong to
        // the caller.
        return std::move(*received);
    }
    /// True once the service has closed this connection (bounded wait).
    bool closed_by_service()
    {
        std::vector<std::byte> ignored;
        // At most 100 waits of 100 ms, about 10 seconds. Messages still queued, such as an
        // announce the test never read, are received into an empty buffer and dropped, so that the
        // end of the stream behind them is reached.
        for (int i = 0; i < 100; ++i) {
            pollfd readable{fd_.get(), POLLIN, 0};
            if (::poll(&readable, 1, 100) != 1)
                continue;
            auto received = ipc_rpc::impl_linux::receive_control_message(fd_.get(), std::span<std::byte>());
            if (received && received->end_of_stream)
                return true;
            // Would-block only means that there is nothing to read yet. Another error, such as a
            // connection reset, counts as closed too, since a service that closes with unread data
            // need not leave a clean end of stream.
            if (!received && received.error() != std::errc::resource_unavailable_try_again)
                return true;
        }
        return false;
    }
    void send(std::span<const std::byte> bytes)
    {
        // The send gives an error code, which is false on success. A failed ASSERT leaves only
        // this helper: the test is marked as failed but its body runs on.
        ASSERT_FALSE(ipc_rpc::impl_linux::send_control_message(fd_.get(), bytes, {}));
    }

private:
    unique_fd fd_;
    bool connected_ = false;
    bool refusing_ = false;
};

// Gives each test its own running service on its own temporary location, with the small limits
// below. The clients are raw sockets in the same process, which is why the expected pid and uid
// are the test's own.
class rpc_server_announce : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The functions go into the registrar before the service is started with it;
        // caller_id_after() relies on the "caller_id" function being among them.
        ipc_rpc_test::register_endpoint_test_functions(registrar, hooks);
        ASSERT_EQ(server.start(location.id(), registrar), std::error_code());
    }

    /// Maps the handed-over objects as a client would and asks for the caller id.
    std::string caller_id_after(ipc_rpc::impl_linux::received_message& announce)
    {
        // Takes over both descriptors, so it can be used once per announce; at() throws if fewer
        // than two came. They are passed in reverse order because the announce names the objects
        // from the service's side, its send object first, and what the service sends is what the
        // client receives.
        auto executor = ipc_rpc::make_executor_thread_pool("", 1);
        auto instance = std::make_shared<client_ipc_instance>(
            "unused", executor, shared_memory_impl::open(std::move(announce.descriptors.at(1))),
            shared_memory_impl::open(std::move(announce.descriptors.at(0))), function_table_set{});
        auto connection = std::make_shared<client_rpc_connection_client>(instance);
        // Instance and connection need each other: the connection is built from the instance, then
        // set on it, and both links are in place before start() sets the receiving side going.
        instance->set_connection(connection);
        instance->start("test-recv", nullptr);
        std::vector<std::byte> result;
        EXPECT_EQ(connection->call(0, "caller_id", {}, result, 0).value(), 0);
        instance->close();
        // The reader takes the result bytes over, and decode() copies the text into id, which
        // outlives both.
        ipc_rpc::rpc_param_reader reader(std::move(result));
        std::string id;
        EXPECT_TRUE(ipc_rpc::decode(reader, id));
        return id;
    }

    // Two connections make the third one too many, and 200 ms keeps the test of the silent client
    // short. The same 200 ms bind the whole fixture: a test that wants to keep its connection has
    // to send its announce within that time.
    static ipc_rpc::resource_limits small_limits()
    {
        ipc_rpc::resource_limits limits;
        limits.max_connections_per_uid = 2;
        limits.announce_timeout = 200ms;
        return limits;
    }

    // Members are destroyed in reverse order, so the service declared last goes first, while the
    // registrar, the hooks and the location it was started with still exist.
    ipc_rpc_test::temp_service_location location;
    ipc_rpc_test::endpoint_test_hooks hooks;
    ipc_rpc::rpc_function_registrar registrar;
    ipc_rpc::server::service server{small_limits()};
};

TEST_F(rpc_server_announce, announces_two_sealed_objects_of_its_own)
{
    raw_client client(location.id().path);
    ASSERT_TRUE(client.connected());
    std::vector<std::byte> announce;
    auto received = client.next(announce);
    ASSERT_TRUE(received);
    // A 16-byte header and two name fields of 128 bytes: the names start at 16 and 16 + 128 = 144,
    // and the packet ends at 144 + 128 = 272.
    ASSERT_EQ(announce.size(), 272u);
    // Byte 0 is the kind, 1 for the service's announce. Bytes 4 to 7 are the packet size in
    // little-endian order: 10 01 00 00 is 0x110 = 272.
    EXPECT_EQ(ipc_rpc_test::to_hex(std::span(announce).first(16)), "01010000100100000000000000000000");
    EXPECT_TRUE(announce_field_text(std::span(announce).subspan(16)).starts_with(location.id().name + "_send_"));
    EXPECT_TRUE(announce_field_text(std::span(announce).subspan(144)).starts_with(location.id().name + "_recv_"));
    ASSERT_EQ(received->descriptors.size(), 2u);
    for (const unique_fd& descriptor : received->descriptors) {
        EXPECT_EQ(::fcntl(descriptor.get(), F_GET_SEALS), shm_object::required_seals);
        EXPECT_NE(::ftruncate(descriptor.get(), 16), 0); // no client can shrink what the service maps
    }
}

TEST_F(rpc_server_announce, the_client_announce_names_the_client)
{
    const client_announce_bytes announced = make_client_announce("announced");
    const std::vector<std::byte> proper(announced.begin(), announced.end());
    auto with_size_and_flags = proper;
    with_size_and_flags[1] = std::byte{0x7f}; // other flags
    with_size_and_flags[4] = std::byte{0x01}; // packet_size 1
    with_size_and_flags[5] = std::byte{0x00};
    std::vector<std::byte> unterminated = proper;
    // Overwrites the whole id field, terminator included. The packet is 144 bytes with a 16-byte
    // header, so 128 characters are left, and the service has to stop at the field's end to give
    // exactly 128 times 'u'.
    for (std::size_t i = offsetof(client_announce_packet, client_id); i < unterminated.size(); ++i)
        unterminated[i] = std::byte{'u'};

    struct row {
        const char* name;
        std::vector<std::byte> packet;
        std::string expected;
    };
    // The client sends only its name. The service appends pid and uid, so the id a call runs under
    // does not rest on the client's word alone.
    const std::string kernel = " (pid=" + std::to_string(::getpid()) + ", uid=" + std::to_string(::getuid()) + ")";
    const row rows[] = {
        {"proper", proper, "announced" + kernel},
        {"size and flags are not checked", with_size_and_flags, "announced" + kernel},
        {"no terminating zero", unterminated, std::string(128, 'u') + kernel},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        raw_client client(location.id().path);
        std::vector<std::byte> announce;
        auto received = client.next(announce);
        ASSERT_TRUE(received);
        // The service sends no answer to an announce, so the call in the next line follows at once
        // and must still run under the announced id.
        client.send(r.packet);
        EXPECT_EQ(caller_id_after(*received), r.expected);
    }
}

TEST_F(rpc_server_announce, anything_but_one_proper_announce_ends_the_connection)
{
    const client_announce_bytes announced = make_client_announce("announced");
    const std::vector<std::byte> proper(announced.begin(), announced.end());
    std::vector<std::byte> other_kind = proper;
    // 1 is the kind of the service's own announce, so this packet has the right length but the
    // wrong direction.
    other_kind[0] = std::byte{1};
    struct row {
        const char* name;
        std::vector<std::vector<std::byte>> packets;
    };
    const row rows[] = {
        {"143 bytes", {std::vector<std::byte>(proper.begin(), proper.end() - 1)}},
        {"145 bytes", {[&] { auto longer = proper; longer.push_back(std::byte{0}); return longer; }()}},
        {"a header only", {std::vector<std::byte>(proper.begin(), proper.begin() + 16)}},
        {"another kind", {other_kind}},
        {"larger than any packet", {std::vector<std::byte>(5000, std::byte{2})}},
        {"a second announce", {proper, proper}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        raw_client client(location.id().path);
        std::vector<std::byte> announce;
        ASSERT_TRUE(client.next(announce));
        // In the last row the first packet is a proper announce that the service takes; it is the
        // repeat that costs the client its connection.
        for (const auto& packet : r.packets)
            client.send(packet);
        EXPECT_TRUE(client.closed_by_service());
    }
}

TEST_F(rpc_server_announce, a_client_that_never_announces_is_closed_and_unmapped)
{
    raw_client silent(location.id().path);
    std::vector<std::byte> announce;
    ASSERT_TRUE(silent.next(announce));
    EXPECT_TRUE(silent.closed_by_service());
    bool unmapped = false;
    // The socket may close before the shared memory is unmapped, so the location is polled for up
    // to 1000 times 10 ms rather than checked once.
    for (int i = 0; i < 1000 && !unmapped; ++i) {
        unmapped = location.mapped_objects().empty();
        if (!unmapped)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(unmapped);
    // The service goes on accepting.
    raw_client next(location.id().path);
    EXPECT_TRUE(next.next(announce));
}

TEST_F(rpc_server_announce, a_user_over_its_connection_bound_is_closed_at_once)
{
    raw_client first(location.id().path);
    raw_client second(location.id().path);
    std::vector<std::byte> announce;
    // Reading both announces first makes sure that the service has already counted these two
    // connections when the third arrives.
    ASSERT_TRUE(first.next(announce));
    ASSERT_TRUE(second.next(announce));
    // The connect itself may succeed, as the kernel completes it before the service accepts; the
    // refusal shows as a closed socket in next().
    raw_client third(location.id().path);
    EXPECT_FALSE(third.next(announce)); // closed before any announce
    // send() asserts success, so these two lines also show that turning the third client away left
    // the first two connections open.
    first.send(make_client_announce("first"));
    second.send(make_client_announce("second"));
}

// A client whose socket takes no descriptors refuses the announce's shared
// memory: the service ends the connection at once, with its shared memory,
// rather than hold both until the announce would be overdue (a minute
// here), and goes on accepting.
TEST(rpc_server_announce_refused, a_client_that_takes_no_descriptors_is_closed_at_once)
{
    ipc_rpc_test::temp_service_location location;
    ipc_rpc_test::endpoint_test_hooks hooks;
    ipc_rpc::rpc_function_registrar registrar;
    ipc_rpc_test::register_endpoint_test_functions(registrar, hooks);
    ipc_rpc::resource_limits limits;
    // Three times the 20 seconds allowed below, so a close that came only from the overdue
    // announce would fail the test.
    limits.announce_timeout = 60s;
    ipc_rpc::server::service server{limits};
    ASSERT_EQ(server.start(location.id(), registrar), std::error_code());

    // Taken before the connect, so the 20 seconds cover the accept, the refused announce, the
    // close and the unmapping together.
    const auto connected = std::chrono::steady_clock::now();
    raw_client refusing(location.id().path, false);
    // Without kernel support the socket would take the descriptors and the connection would
    // rightly stay open, so there is nothing to test.
    if (!refusing.refusing())
        GTEST_SKIP() << "the kernel lets every socket take descriptors";
    ASSERT_TRUE(refusing.connected());
    EXPECT_TRUE(refusing.closed_by_service());
    bool unmapped = false;
    while (!unmapped && std::chrono::steady_clock::now() - connected < 20s) {
        unmapped = location.mapped_objects().empty();
        if (!unmapped)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(unmapped);
    EXPECT_LT(std::chrono::steady_clock::now() - connected, 20s);

    raw_client next(location.id().path);
    std::vector<std::byte> announce;
    EXPECT_TRUE(next.next(announce));
    next.send(make_client_announce("next"));
}

} // namespace

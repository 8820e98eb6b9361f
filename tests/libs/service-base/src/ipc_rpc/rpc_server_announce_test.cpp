// The service's side of the handshake against a hand-written client: what it
// announces, which client_announce packets it takes (and which id the
// client's calls then run under), and a client that leaves without ever
// announcing itself.
#include "ipc_rpc/impl/announce_packets.h"
#include "ipc_rpc/impl/client_rpc_connection_client.h"
#include "ipc_rpc/rpc_codec.h"
#include "ipc_rpc/server/service.h"

#include "support/ipc_rpc/endpoint_test_functions.h"
#include "support/ipc_rpc/golden_bytes.h"
#include "support/ipc_rpc/temp_service_location.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace ipc_rpc::impl;

/// A client written against the wire format only.
class raw_client {
public:
    explicit raw_client(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~raw_client()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    bool connected() const { return connected_; }
    /// The service's announce, read whole (bounded).
    std::vector<std::byte> read_announce()
    {
        std::vector<std::byte> packet(sizeof(service_announce_packet));
        std::size_t got = 0;
        while (got < packet.size()) {
            pollfd readable{fd_, POLLIN, 0};
            if (::poll(&readable, 1, 10000) <= 0)
                break;
            const ssize_t part = ::read(fd_, packet.data() + got, packet.size() - got);
            if (part <= 0)
                break;
            got += static_cast<std::size_t>(part);
        }
        packet.resize(got);
        return packet;
    }
    void send(std::span<const std::byte> bytes) { ASSERT_FALSE(send_control_packet(fd_, bytes)); }
    void close()
    {
        ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
    bool connected_ = false;
};

class rpc_server_announce : public ::testing::Test {
protected:
    void SetUp() override
    {
        ipc_rpc_test::register_endpoint_test_functions(registrar, hooks);
        ASSERT_EQ(server.start(location.id(), registrar), std::error_code());
    }

    /// Opens the announced objects as a client would and asks for the caller id.
    std::string caller_id_after(std::span<const std::byte> announce)
    {
        auto executor = ipc_rpc::make_executor_thread_pool("", 1);
        auto instance = std::make_shared<client_ipc_instance>(
            "unused", executor, shared_memory_impl::open_send(announce_field_text(announce.subspan(144))),
            shared_memory_impl::open_recv(announce_field_text(announce.subspan(16))), function_table_set{});
        auto connection = std::make_shared<client_rpc_connection_client>(instance);
        instance->set_connection(connection);
        instance->start("test-recv", nullptr);
        std::vector<std::byte> result;
        EXPECT_EQ(connection->call(0, "caller_id", {}, result, 0).value(), 0);
        instance->close();
        ipc_rpc::rpc_param_reader reader(std::move(result));
        std::string id;
        EXPECT_TRUE(ipc_rpc::decode(reader, id));
        return id;
    }

    ipc_rpc_test::temp_service_location location;
    ipc_rpc_test::endpoint_test_hooks hooks;
    ipc_rpc::rpc_function_registrar registrar;
    ipc_rpc::server::service server;
};

TEST_F(rpc_server_announce, announces_two_fresh_objects_of_the_connecting_user)
{
    raw_client client(location.id().path);
    ASSERT_TRUE(client.connected());
    const std::vector<std::byte> announce = client.read_announce();
    ASSERT_EQ(announce.size(), 272u);
    EXPECT_EQ(ipc_rpc_test::to_hex(std::span(announce).first(16)), "01010000100100000000000000000000");
    const std::string to_client = announce_field_text(std::span(announce).subspan(16));
    const std::string from_client = announce_field_text(std::span(announce).subspan(144));
    EXPECT_TRUE(is_connection_object_name(to_client, location.id().name, "send")) << to_client;
    EXPECT_TRUE(is_connection_object_name(from_client, location.id().name, "recv")) << from_client;
    for (const std::string& name : {to_client, from_client}) {
        struct stat info {};
        ASSERT_EQ(::stat(("/dev/shm" + name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_EQ(info.st_uid, ::geteuid());
    }
}

TEST_F(rpc_server_announce, the_first_client_announce_names_the_client)
{
    const client_announce_bytes announced = make_client_announce("announced");
    const std::vector<std::byte> proper(announced.begin(), announced.end());
    auto with_size_and_flags = proper;
    with_size_and_flags[1] = std::byte{0x7f}; // other flags
    with_size_and_flags[4] = std::byte{0x01}; // packet_size 1
    with_size_and_flags[5] = std::byte{0x00};
    std::vector<std::byte> unterminated = proper;
    std::fill(unterminated.begin() + 16, unterminated.end(), std::byte{'u'});
    const std::vector<std::byte> short_one(proper.begin(), proper.begin() + 143);

    struct row {
        const char* name;
        std::vector<std::byte> packet;
        std::string expected;
    };
    const row rows[] = {
        {"proper", proper, "announced"},
        {"size and flags are not checked", with_size_and_flags, "announced"},
        {"no terminating zero", unterminated, std::string(128, 'u')},
        {"143 bytes give an empty id", short_one, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        raw_client client(location.id().path);
        const std::vector<std::byte> announce = client.read_announce();
        ASSERT_EQ(announce.size(), 272u);
        client.send(r.packet);
        EXPECT_EQ(caller_id_after(announce), r.expected);
    }
}

TEST_F(rpc_server_announce, a_client_that_never_announces_is_removed_with_its_objects)
{
    {
        raw_client client(location.id().path);
        ASSERT_EQ(client.read_announce().size(), 272u);
        EXPECT_EQ(location.shared_memory_names().size(), 2u);
    }
    bool gone = false;
    for (int i = 0; i < 1000 && !gone; ++i) {
        gone = location.shared_memory_names().empty();
        if (!gone)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone);
    // The service goes on accepting.
    raw_client next(location.id().path);
    EXPECT_EQ(next.read_announce().size(), 272u);
}

} // namespace

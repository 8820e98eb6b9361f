// Messages the service posts to a client on its control socket: how many may
// wait depends on what the client reads, never on when the socket's own
// thread gets to run.
#include "ipc_rpc/linux/uds_channel.h"

#include "support/ipc_rpc/descriptor_passing.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using namespace ipc_rpc::impl_linux;

// A channel over one end of a socket pair whose event loop the test runs
// (or, to stand for a socket thread a loaded machine has not run yet, does
// not run); the other end is the client.
struct posting_channel {
    posting_channel()
    {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
        channel = uds_channel::create(loop);
        channel->assign(unique_fd(fds[0]));
        client.reset(fds[1]);
    }
    ~posting_channel()
    {
        // What was handed to the loop runs (or ends) before the channel goes.
        channel->shutdown();
        loop.poll();
        channel.reset();
    }
    // A message carrying `number`, with a descriptor as a handed object has.
    static uds_channel::posted_message numbered(uint32_t number)
    {
        uds_channel::posted_message message;
        message.bytes.resize(sizeof number);
        std::memcpy(message.bytes.data(), &number, sizeof number);
        message.descriptor.reset(::dup(STDERR_FILENO));
        return message;
    }

    asio::io_context loop;
    std::shared_ptr<uds_channel> channel;
    unique_fd client;
};

TEST(uds_channel_posting, a_socket_thread_that_has_not_run_yet_does_not_end_a_reading_client)
{
    posting_channel pair;
    // Many more than max_posted, with the loop never run: each goes out at
    // once while the client's socket has room, and none is refused.
    constexpr uint32_t count = 3 * uds_channel::max_posted;
    std::array<std::byte, 64> buffer{};
    for (uint32_t number = 0; number < count; ++number) {
        ASSERT_FALSE(pair.channel->post(posting_channel::numbered(number))) << "post " << number;
        const auto received = receive_control_message(pair.client.get(), buffer);
        ASSERT_TRUE(received) << received.error().message();
        ASSERT_EQ(received->length, sizeof number);
        uint32_t got = 0;
        std::memcpy(&got, buffer.data(), sizeof got);
        EXPECT_EQ(got, number); // in order
        EXPECT_EQ(received->descriptors.size(), 1u);
    }
}

TEST(uds_channel_posting, a_client_that_reads_nothing_is_still_bounded)
{
    posting_channel pair;
    // The client reads nothing: once its socket is full, posts queue, and
    // the one past max_posted queued is refused (the client is then ended).
    std::error_code refused;
    uint32_t posted = 0;
    while (!refused && posted < 100'000)
        if (!(refused = pair.channel->post(posting_channel::numbered(posted))))
            ++posted;
    EXPECT_EQ(refused, std::errc::no_buffer_space);
    EXPECT_GT(posted, uds_channel::max_posted);
    EXPECT_EQ(pair.channel->post(posting_channel::numbered(posted)), std::errc::connection_aborted);

    // What the socket took arrives in order, the queued ones never do: the
    // refusal ends the client.
    pair.loop.poll();
    std::array<std::byte, 64> buffer{};
    uint32_t arrived = 0;
    for (;;) {
        const auto received = receive_control_message(pair.client.get(), buffer);
        if (!received || received->end_of_stream)
            break;
        uint32_t got = 0;
        std::memcpy(&got, buffer.data(), sizeof got);
        EXPECT_EQ(got, arrived);
        ++arrived;
    }
    EXPECT_EQ(arrived + uds_channel::max_posted, posted);
}

// A channel that refuses descriptors (the service's end of a client's
// connection) never brings one into the process: the kernel refuses the
// send where it has SO_PASSRIGHTS; where it has not (the switch turned back
// on here, as such a kernel would leave it), each message is taken with no
// room for them, the callback sees none, the peer is ended, and the pipe
// whose read end travelled loses its last reader at once.
TEST(uds_channel_refusing, descriptors_a_peer_sends_never_enter_the_process)
{
    struct kernel_case {
        const char* name;
        bool switch_on_kernel;
    };
    for (const kernel_case& c : {kernel_case{"without SO_PASSRIGHTS", false}, kernel_case{"with it", true}}) {
        SCOPED_TRACE(c.name);
        posting_channel pair;
        pair.channel->refuse_descriptors();
        const bool has_switch = allow_descriptors(pair.channel->native_handle(), false);
        if (c.switch_on_kernel && !has_switch)
            GTEST_SKIP() << "the kernel has no SO_PASSRIGHTS";
        if (!c.switch_on_kernel)
            (void)allow_descriptors(pair.channel->native_handle(), true); // as such a kernel lets every peer
        std::size_t descriptors_seen = 0;
        int messages = 0;
        bool ended = false;
        pair.channel->set_packet_callback([&](std::error_code error, control_packet& packet) {
            descriptors_seen += packet.descriptors.size();
            messages += error ? 0 : 1;
            ended = ended || error == std::errc::connection_aborted;
            return !error;
        });
        pair.channel->start_read();
        int ends[2] = {-1, -1};
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
        unique_fd read_end(ends[0]);
        const unique_fd write_end(ends[1]);
        const std::vector<int> handed{read_end.get()};
        const ssize_t sent = ipc_rpc_test::send_descriptors(pair.client.get(), "x", handed);
        const int send_error = errno;
        read_end.reset();
        // Without the switch, until the channel has taken the message and
        // ended its peer; with it, what is there now (nothing can come).
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!c.switch_on_kernel && !ended && std::chrono::steady_clock::now() < until)
            (void)pair.loop.run_one_for(std::chrono::milliseconds(50));
        (void)pair.loop.poll();
        EXPECT_EQ(descriptors_seen, 0u);
        EXPECT_EQ(messages, 0);
        if (c.switch_on_kernel) {
            EXPECT_LT(sent, 0);
            EXPECT_EQ(send_error, EPERM);
            EXPECT_FALSE(ended);
        } else {
            EXPECT_GT(sent, 0);
            EXPECT_TRUE(ended);
        }
        // No copy of the read end is left anywhere: a write finds no reader.
        const auto earlier = ::signal(SIGPIPE, SIG_IGN);
        const std::byte one{};
        const ssize_t wrote = ::write(write_end.get(), &one, 1);
        const int write_error = errno;
        (void)::signal(SIGPIPE, earlier);
        EXPECT_EQ(wrote, -1);
        EXPECT_EQ(write_error, EPIPE) << "the process still holds the pipe's read end";
    }
}

} // namespace

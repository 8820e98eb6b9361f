// Messages the service posts to a client on its control socket: how many may
// wait depends on what the client reads, never on when the socket's own
// thread gets to run.
#include "ipc_rpc/linux/uds_channel.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>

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

} // namespace

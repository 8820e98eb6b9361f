// Messages the service posts to a client on its control socket: how many may
// wait depends on what the client reads, never on when the socket's own
// thread gets to run.
#include "ipc_rpc/linux/uds_channel.h"

#include "support/ipc_rpc/descriptor_passing.h"
#include "support/ipc_rpc/stalled_fuse_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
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

// A user whose closing lane is full (files whose close waits on a file
// server that does not answer) is refused new connections, but its open
// ones can still send. Such a message is not taken when it carries
// descriptors: the client is ended and its socket, with the message in it,
// goes to the lane as one descriptor. Taken, each open connection would add
// a message's worth to the lane.
TEST(uds_channel_closer, a_message_with_descriptors_is_not_taken_while_the_users_lane_is_full)
{
    ipc_rpc_test::stalled_fuse_file stalled;
    if (!stalled.mounted())
        GTEST_SKIP() << "needs root and FUSE to make a file whose close waits";
    constexpr uid_t user = 65534;
    auto closer = std::make_shared<descriptor_closer>(descriptor_closer::bound_set{4});
    while (closer->admits(user))
        (void)closer->close_later(stalled.open(), user);
    const std::size_t full = closer->waiting(user);
    {
        posting_channel pair;
        pair.channel->set_closer(closer, user);
        std::size_t descriptors_seen = 0;
        bool ended = false;
        pair.channel->set_packet_callback([&](std::error_code error, control_packet& packet) {
            descriptors_seen += packet.descriptors.size();
            ended = ended || error == std::errc::connection_aborted;
            return !error;
        });
        pair.channel->start_read();
        const unique_fd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        const std::vector<int> handed(max_message_descriptors, null.get());
        ASSERT_GT(ipc_rpc_test::send_descriptors(pair.client.get(), "x", handed), 0);
        pair.loop.run_for(std::chrono::milliseconds(200));
        EXPECT_TRUE(ended);
        EXPECT_EQ(descriptors_seen, 0u);
    }
    EXPECT_LE(closer->waiting(user), full + 1);
    closer.reset(); // leaves the lane thread in its close
}

// A file whose every close waits on its file server (FUSE; a user with a
// file server of its own can hand one over) sent in a message: taking the
// message, whatever it turns out to be, never closes a descriptor of it on
// the socket's thread (a look at a message that left copies of it to close
// would wait there); the file goes to the user's closing lane.
TEST(uds_channel_closer, a_file_whose_close_waits_never_holds_the_sockets_thread)
{
    ipc_rpc_test::stalled_fuse_file stalled;
    if (!stalled.mounted())
        GTEST_SKIP() << "needs root and FUSE to make a file whose close waits";
    constexpr uid_t user = 65534;
    auto closer = std::make_shared<descriptor_closer>(descriptor_closer::bound_set{16});
    {
        posting_channel pair;
        pair.channel->set_closer(closer, user);
        std::atomic<int> messages{0};
        pair.channel->set_packet_callback([&](std::error_code error, control_packet&) {
            if (!error)
                ++messages;
            return !error;
        });
        pair.channel->start_read();
        // As many as a message of ours carries, then more than that.
        for (const std::size_t count : {std::size_t{1}, max_message_descriptors + 1}) {
            std::vector<unique_fd> files;
            std::vector<int> handed;
            for (std::size_t i = 0; i < count; ++i)
                handed.push_back(files.emplace_back(stalled.open()).get());
            ASSERT_GT(ipc_rpc_test::send_descriptors(pair.client.get(), "x", handed), 0);
            // The test's own copies go to the closer too (their closes would wait here).
            for (unique_fd& file : files)
                (void)closer->close_later(std::move(file), user + 1);
        }
        std::thread loop([&] { pair.loop.run_for(std::chrono::milliseconds(300)); });
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(2) && pair.loop.stopped() == false)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const bool returned = pair.loop.stopped();
        if (!returned)
            stalled.release(); // the waiting closes return
        loop.join();
        EXPECT_TRUE(returned) << "the socket's thread waited in a close";
        EXPECT_EQ(messages.load(), 1);
    }
    closer.reset(); // leaves the lane threads in their closes
}

} // namespace

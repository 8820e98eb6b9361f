// Messages on the control socket: one message per receive, descriptors that
// travel with it, and the failures a peer can cause.
#include "ipc_rpc/linux/control_message.h"

#include "support/ipc_rpc/descriptor_passing.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

using namespace ipc_rpc::impl_linux;
using namespace std::chrono_literals;

struct socket_pair {
    socket_pair()
    {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
        ours.reset(fds[0]);
        theirs.reset(fds[1]);
    }
    unique_fd ours;
    unique_fd theirs;
};

std::vector<std::byte> bytes(std::size_t count, uint8_t value)
{
    return std::vector<std::byte>(count, std::byte{value});
}

TEST(control_message, each_receive_takes_one_message_with_its_descriptors)
{
    socket_pair pair;
    const int attached[] = {STDIN_FILENO, STDERR_FILENO};
    ASSERT_FALSE(send_control_message(pair.ours.get(), bytes(3, 1), attached));
    ASSERT_FALSE(send_control_message(pair.ours.get(), bytes(5, 2), {}));

    std::array<std::byte, 64> buffer{};
    auto first = receive_control_message(pair.theirs.get(), buffer);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->length, 3u); // not joined with the next message
    EXPECT_FALSE(first->truncated);
    ASSERT_EQ(first->descriptors.size(), 2u);
    struct stat info {};
    EXPECT_EQ(::fstat(first->descriptors[0].get(), &info), 0);
    EXPECT_NE(first->descriptors[0].get(), STDIN_FILENO); // a copy of its own

    auto second = receive_control_message(pair.theirs.get(), buffer);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->length, 5u);
    EXPECT_TRUE(second->descriptors.empty());

    EXPECT_EQ(receive_control_message(pair.theirs.get(), buffer).error(), std::errc::resource_unavailable_try_again);
}

TEST(control_message, oversized_messages_and_descriptor_counts)
{
    socket_pair pair;
    ASSERT_FALSE(send_control_message(pair.ours.get(), bytes(100, 3), {}));
    std::array<std::byte, 64> small{};
    auto received = receive_control_message(pair.theirs.get(), small);
    ASSERT_TRUE(received);
    EXPECT_TRUE(received->truncated);
    EXPECT_EQ(received->length, 64u);

    const int too_many[max_message_descriptors + 1] = {0, 0, 0, 0, 0};
    EXPECT_EQ(send_control_message(pair.ours.get(), bytes(1, 4), too_many),
              std::error_code(EINVAL, std::system_category()));
}

// A peer's message with the most descriptors the kernel lets one carry: taken,
// each such message would bring 253 into the table (and a peer has many
// connections). It is refused without taking it: it stays queued, to go with
// the socket, and only copies of as many descriptors as a message of ours
// carries (or as the caller asks for) come back, for the caller to dispose
// of.
TEST(control_message, a_message_with_more_descriptors_than_asked_for_is_left_in_the_queue)
{
    socket_pair pair;
    const unique_fd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const std::vector<int> copies(253, null.get());
    ASSERT_EQ(ipc_rpc_test::send_descriptors(pair.ours.get(), "x", copies), 1);
    ASSERT_EQ(ipc_rpc_test::send_descriptors(pair.ours.get(), "y", {&copies.front(), 1}), 1);

    const std::size_t before = ipc_rpc_test::open_descriptors();
    std::array<std::byte, 64> buffer{};
    for (const std::size_t most : {max_message_descriptors, std::size_t{0}}) {
        auto received = receive_control_message(pair.theirs.get(), buffer, most);
        ASSERT_TRUE(received) << received.error().message();
        EXPECT_TRUE(received->over_descriptors);
        EXPECT_EQ(received->descriptors.size(), most);
        received->descriptors.clear();
        EXPECT_EQ(ipc_rpc_test::open_descriptors(), before);
    }
    // Asked for none, even one is too many; the message is still the first.
    ASSERT_EQ(::recv(pair.theirs.get(), buffer.data(), buffer.size(), MSG_DONTWAIT), 1);
    EXPECT_EQ(buffer[0], std::byte{'x'});
    auto next = receive_control_message(pair.theirs.get(), buffer, 0);
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->over_descriptors);
    EXPECT_TRUE(next->descriptors.empty());
    next = receive_control_message(pair.theirs.get(), buffer);
    ASSERT_TRUE(next);
    EXPECT_FALSE(next->over_descriptors);
    EXPECT_EQ(next->length, 1u);
    EXPECT_EQ(next->descriptors.size(), 1u);
    EXPECT_EQ(ipc_rpc_test::open_descriptors(), before + 1);
}

TEST(control_message, a_gone_or_stuck_peer_is_an_error_value)
{
    EXPECT_EQ(send_control_message(-1, bytes(1, 0), {}), std::error_code(EBADF, std::system_category()));
    {
        // Nobody reads: the send gives up after its limit instead of blocking.
        socket_pair pair;
        std::error_code failed;
        for (int i = 0; i < 100000 && !failed; ++i)
            failed = send_control_message(pair.ours.get(), bytes(4000, 5), {}, 10ms);
        EXPECT_EQ(failed, std::error_code(ETIMEDOUT, std::system_category()));
    }
    socket_pair pair;
    pair.theirs.reset();
    // EPIPE without a SIGPIPE that would end the process.
    EXPECT_EQ(send_control_message(pair.ours.get(), bytes(1, 6), {}), std::error_code(EPIPE, std::system_category()));
    std::array<std::byte, 16> buffer{};
    auto end = receive_control_message(pair.ours.get(), buffer);
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->end_of_stream);
}

} // namespace

namespace {

// A socket that takes no descriptors refuses a message carrying some to its
// sender, so none reaches the receiver; plain messages still pass.
TEST(control_message, a_socket_that_takes_no_descriptors_refuses_them_to_the_sender)
{
    socket_pair pair;
    if (!allow_descriptors(pair.theirs.get(), false))
        GTEST_SKIP() << "the kernel lets every peer send descriptors";
    const int attached[] = {STDIN_FILENO};
    EXPECT_EQ(send_control_message(pair.ours.get(), bytes(3, 1), attached), std::errc::operation_not_permitted);
    EXPECT_FALSE(send_control_message(pair.ours.get(), bytes(4, 2), {}));
    ASSERT_TRUE(allow_descriptors(pair.theirs.get(), true));
    EXPECT_FALSE(send_control_message(pair.ours.get(), bytes(5, 3), attached));

    std::array<std::byte, 64> buffer{};
    auto plain = receive_control_message(pair.theirs.get(), buffer);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->length, 4u);
    auto carrying = receive_control_message(pair.theirs.get(), buffer);
    ASSERT_TRUE(carrying);
    EXPECT_EQ(carrying->length, 5u);
    EXPECT_EQ(carrying->descriptors.size(), 1u);
}

} // namespace

// Messages on the control socket: one message per receive, descriptors that
// travel with it, and the failures a peer can cause.
#include "ipc_rpc/linux/control_message.h"

#include "support/ipc_rpc/descriptor_passing.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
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

// From here on every recvmsg of this thread that is not a look (MSG_PEEK)
// fails with ECONNRESET, as the take after a look does when the peer closes
// its end in between with our packets unread. False when the kernel refuses
// the filter.
bool takes_fail_after_looks()
{
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_recvmsg, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])), // the flags' low word
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, MSG_PEEK, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ECONNRESET & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter, 0, 0) == 0;
}

// A message whose descriptors were looked at and that then cannot be taken
// hands the copies to the caller as the end of the stream: closed on the
// receiving thread, a copy of a file whose file system does not answer its
// close (a FUSE file, say) would hold that thread. The write end of a pipe
// shows it: its read end sees no end while the copy is the caller's. In a
// child process, since the filter cannot be taken off again.
TEST(control_message, a_message_that_cannot_be_taken_after_its_look_hands_its_descriptors_to_the_caller)
{
    socket_pair pair;
    int pipe_ends[2];
    ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
    unique_fd read_end(pipe_ends[0]);
    {
        unique_fd write_end(pipe_ends[1]);
        const int attached[] = {write_end.get()};
        ASSERT_FALSE(send_control_message(pair.ours.get(), bytes(3, 1), attached));
    } // the message's copy is the only write end left
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!takes_fail_after_looks())
            ::_exit(10);
        std::array<std::byte, 64> buffer{};
        auto received = receive_control_message(pair.theirs.get(), buffer);
        if (!received)
            ::_exit(1); // the copies were closed with the error
        if (!received->end_of_stream || received->descriptors.size() != 1)
            ::_exit(2);
        pollfd ended{read_end.get(), POLLIN, 0};
        if (::poll(&ended, 1, 0) != 0)
            ::_exit(3); // the pipe's last write end is gone after all
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 10)
        GTEST_SKIP() << "the kernel refused the system-call filter";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: an error value, the copies closed; 2: not the end with one copy; "
                                         "3: the copy closed";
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

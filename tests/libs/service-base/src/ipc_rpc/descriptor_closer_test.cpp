// The closer against descriptors whose close would wait: TCP sockets that
// linger for 30 s on data their peer never reads, handed over bare or inside
// the queues of unix sockets, pipes and sockets whose locks a peer holds.
// The caller's thread closes memory files and empties the service's own
// socket, and asks nothing else of what a peer handed over; everything else
// goes to its user's lane (a lingering socket is reset there, a unix socket
// of a peer emptied); what may wait holds up only its own user's lane;
// stopping waits for no close.
#include "ipc_rpc/linux/descriptor_closer.h"

#include "memory_file.h"

#include "support/ipc_rpc/descriptor_passing.h"
#include "support/ipc_rpc/held_pipe.h"
#include "support/ipc_rpc/stalled_fuse_file.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <linux/userfaultfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

// What a closer holds itself while it exists: its socket to the maker of
// its closing processes.
constexpr std::size_t closer_own_descriptors = 1;

using namespace std::chrono_literals;
using ipc_rpc::impl_linux::descriptor_closer;
using ipc_rpc::impl_linux::unique_fd;

constexpr uid_t user_a = 65534;
constexpr uid_t user_b = 65533;
// Far below the sockets' 30 s linger: a close that lingered would pass it.
constexpr auto no_linger = 10s;

/// A loopback TCP listener of one pending connection, with its address.
unique_fd loopback_listener(sockaddr_in& address)
{
    unique_fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener.get(), 1), 0);
    EXPECT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    return listener;
}

/// A loopback TCP connection whose client lingers 30 s on a full send queue
/// its peer never reads; the peer stays here to tell whether the client was
/// reset.
struct lingering_connection {
    unique_fd client;
    unique_fd peer;

    static lingering_connection make()
    {
        lingering_connection made;
        sockaddr_in address{};
        const unique_fd listener = loopback_listener(address);
        made.client = unique_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        const int small = 4096;
        (void)::setsockopt(made.client.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        const int connected =
            ::connect(made.client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
        EXPECT_TRUE(connected == 0 || errno == EINPROGRESS);
        made.peer = unique_fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        (void)::setsockopt(made.peer.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        const linger lingering{1, 30};
        EXPECT_EQ(::setsockopt(made.client.get(), SOL_SOCKET, SO_LINGER, &lingering, sizeof lingering), 0);
        const std::vector<char> fill(65536, 'x');
        while (::send(made.client.get(), fill.data(), fill.size(), MSG_NOSIGNAL) > 0) {
        }
        return made;
    }

    /// Whether the client's side was reset (closed without lingering)
    /// within `limit`. What was delivered is read first; a reset ends the
    /// stream with ECONNRESET, a close that lingered would end it with FIN.
    bool reset_within(std::chrono::milliseconds limit) const
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        std::vector<char> bytes(1 << 20);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd ended{peer.get(), POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ended, 1, static_cast<int>(left.count())) <= 0)
                return false;
            const ssize_t got = ::recv(peer.get(), bytes.data(), bytes.size(), MSG_DONTWAIT);
            if (got == 0)
                return false;
            if (got < 0 && errno != EAGAIN && errno != EINTR)
                return errno == ECONNRESET;
        }
    }
};

/// Sends `descriptors` with `bytes` on `socket` (one message).
void send_descriptors(int socket, std::string_view bytes, const std::vector<int>& descriptors)
{
    ASSERT_EQ(ipc_rpc_test::send_descriptors(socket, bytes, descriptors), static_cast<ssize_t>(bytes.size()));
}

using ipc_rpc_test::open_descriptors;

template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = 10s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    return done();
}

/// A unix socket pair of `type`; the first end is the one handed over.
std::pair<unique_fd, unique_fd> unix_pair(int type)
{
    int ends[2] = {-1, -1};
    EXPECT_EQ(::socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, ends), 0);
    return {unique_fd(ends[0]), unique_fd(ends[1])};
}

// How a lingering socket reaches the closer: bare, or waiting in the queue of
// a unix socket of each type (behind an empty message or data sent out of
// band, which must not end the emptying), or two unix sockets deep.
enum class wrapping { bare, seqpacket_after_empty_message, stream_out_of_band, datagram, nested_twice, pending_connection };

struct wrapping_case {
    const char* name;
    wrapping how;
    /// All but the lingering socket is disposed of on the caller's thread
    /// when the handed socket is the service's own (what a unix socket
    /// carries is a peer's); the lingering socket itself goes to its lane.
    bool emptied_on_caller_if_own;
};

using descriptor_origin = descriptor_closer::origin;

/// A listening unix socket with a pending connection whose queue holds the
/// lingering socket (the caller's copy is dropped): closed as it is, it
/// would release the lingering socket and wait.
unique_fd listener_with_lingering_pending_connection(lingering_connection& tcp, unique_fd& connecting)
{
    unique_fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    EXPECT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(sa_family_t)), 0);
    EXPECT_EQ(::listen(listener.get(), 4), 0);
    socklen_t length = sizeof address;
    EXPECT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    connecting = unique_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(::connect(connecting.get(), reinterpret_cast<const sockaddr*>(&address), length), 0);
    send_descriptors(connecting.get(), "x", {tcp.client.get()});
    tcp.client.reset();
    return listener;
}

class descriptor_closer_kinds : public ::testing::TestWithParam<std::tuple<wrapping_case, descriptor_origin>> {};

TEST_P(descriptor_closer_kinds, a_lingering_socket_is_reset_and_the_caller_never_waits)
{
    const auto& [wrapped, origin] = GetParam();
    const std::size_t before = open_descriptors();
    lingering_connection tcp = lingering_connection::make();
    unique_fd handed;
    switch (wrapped.how) {
    case wrapping::bare:
        handed = std::move(tcp.client);
        break;
    case wrapping::seqpacket_after_empty_message: {
        auto [carrier, sender] = unix_pair(SOCK_SEQPACKET);
        ASSERT_EQ(::send(sender.get(), "", 0, 0), 0);
        send_descriptors(sender.get(), "", {tcp.client.get()});
        handed = std::move(carrier);
        break;
    }
    case wrapping::stream_out_of_band: {
        auto [carrier, sender] = unix_pair(SOCK_STREAM);
        ASSERT_EQ(::send(sender.get(), "a", 1, 0), 1);
        iovec part{const_cast<char*>("b"), 1};
        alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int))]{};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        const int descriptor = tcp.client.get();
        std::memcpy(CMSG_DATA(header), &descriptor, sizeof descriptor);
        // Out of band where the kernel has it; in band otherwise.
        if (::sendmsg(sender.get(), &message, MSG_OOB | MSG_NOSIGNAL) != 1)
            send_descriptors(sender.get(), "b", {descriptor});
        ASSERT_EQ(::send(sender.get(), "c", 1, 0), 1);
        handed = std::move(carrier);
        break;
    }
    case wrapping::datagram: {
        auto [carrier, sender] = unix_pair(SOCK_DGRAM);
        ASSERT_EQ(::send(sender.get(), "", 0, 0), 0);
        send_descriptors(sender.get(), "x", {tcp.client.get()});
        handed = std::move(carrier);
        break;
    }
    case wrapping::pending_connection: {
        unique_fd connecting;
        handed = listener_with_lingering_pending_connection(tcp, connecting);
        break;
    }
    case wrapping::nested_twice: {
        auto [inner, inner_sender] = unix_pair(SOCK_SEQPACKET);
        send_descriptors(inner_sender.get(), "x", {tcp.client.get()});
        auto [outer, outer_sender] = unix_pair(SOCK_STREAM);
        send_descriptors(outer_sender.get(), "y", {inner.get()});
        inner.reset();
        handed = std::move(outer);
        break;
    }
    }
    tcp.client.reset(); // the closer's copy is the last one now

    descriptor_closer closer(descriptor_closer::bound_set{16});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(closer.close_later(std::move(handed), user_a, origin), descriptor_closer::outcome::taken);
    EXPECT_LT(std::chrono::steady_clock::now() - start, no_linger);
    if (wrapped.how == wrapping::bare ||
        (wrapped.emptied_on_caller_if_own && origin == descriptor_origin::own_socket)) {
        // The caller sets no option of a peer's TCP socket (its lock may be
        // held): the lane resets it, if it has not already.
        EXPECT_LE(closer.waiting(), 1u);
    }
    EXPECT_TRUE(tcp.reset_within(5000ms));
    EXPECT_TRUE(eventually([&] { return closer.waiting() == 0; }));
    tcp.peer.reset();
    EXPECT_EQ(open_descriptors(), before + closer_own_descriptors);
}

INSTANTIATE_TEST_SUITE_P(
    wrappings, descriptor_closer_kinds,
    ::testing::Combine(::testing::Values(wrapping_case{"bare", wrapping::bare, true},
                                         wrapping_case{"seqpacket", wrapping::seqpacket_after_empty_message, true},
                                         wrapping_case{"stream_oob", wrapping::stream_out_of_band, true},
                                         wrapping_case{"datagram", wrapping::datagram, true},
                                         wrapping_case{"nested", wrapping::nested_twice, false},
                                         wrapping_case{"pending_connection", wrapping::pending_connection, false}),
                       ::testing::Values(descriptor_origin::own_socket, descriptor_origin::from_peer)),
    [](const auto& test) {
        return std::string(std::get<0>(test.param).name) +
               (std::get<1>(test.param) == descriptor_origin::own_socket ? "_own" : "_from_peer");
    });

// A memory file is closed at once on the caller's thread (F_GET_SEALS, which
// answers for memory files alone, is all it asks). A pipe is not: its size
// and its last close take the pipe's lock, which another process can hold
// (see a_pipe_held_by_a_splice_never_holds_the_caller), so it goes to its
// user's lane, which closes it.
TEST(descriptor_closer, memory_files_close_at_once_and_pipes_on_their_lane)
{
    descriptor_closer closer(descriptor_closer::bound_set{16});
    // The closer's own socket to the maker of its closing processes counted.
    const std::size_t before = open_descriptors();
    EXPECT_EQ(closer.close_later(ipc_rpc_test::memory_file(4096, 0), user_a), descriptor_closer::outcome::taken);
    EXPECT_EQ(closer.waiting(), 0u);
    EXPECT_EQ(open_descriptors(), before);
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    EXPECT_EQ(closer.close_later(unique_fd(ends[0]), user_a), descriptor_closer::outcome::taken);
    EXPECT_EQ(closer.close_later(unique_fd(ends[1]), user_a), descriptor_closer::outcome::taken);
    EXPECT_TRUE(eventually([&] { return closer.waiting() == 0; }));
    EXPECT_EQ(open_descriptors(), before);
}

// A peer's thread splices from an idle socket into a pipe and hands over the
// pipe's read end: the kernel holds the pipe's lock while the splice waits,
// and asking the pipe its size or closing it last would wait with it. The
// caller asks it nothing of the kind; the pipe waits in its user's lane, and
// another user's descriptors still close at once or on their own lane. Once
// the splice ends, the lane closes the pipe.
TEST(descriptor_closer, a_pipe_held_by_a_splice_never_holds_the_caller)
{
    descriptor_closer closer(descriptor_closer::bound_set{16});
    // The closer's own socket to the maker of its closing processes counted.
    const std::size_t before = open_descriptors();
    {
        ipc_rpc_test::held_pipe held;
        ASSERT_TRUE(held.made());
        std::atomic<bool> returned{false};
        std::thread caller([&] {
            (void)closer.close_later(held.take_read_end(), user_a);
            returned = true;
        });
        EXPECT_TRUE(eventually([&] { return returned.load(); }, 3000ms)) << "the caller waited on the pipe";
        EXPECT_EQ(closer.waiting(user_a), 1u);
        EXPECT_EQ(closer.close_later(ipc_rpc_test::memory_file(4096, 0), user_b), descriptor_closer::outcome::taken);
        EXPECT_EQ(closer.close_later(unique_fd(::open("/dev/null", O_RDONLY | O_CLOEXEC)), user_b),
                  descriptor_closer::outcome::taken);
        EXPECT_TRUE(eventually([&] { return closer.waiting(user_b) == 0; }));
        held.let_go();
        caller.join();
    }
    EXPECT_TRUE(eventually([&] { return closer.waiting() == 0; }));
    EXPECT_EQ(open_descriptors(), before);
}

/// A connected loopback TCP pair (client, peer) with room to send.
std::pair<unique_fd, unique_fd> loopback_tcp()
{
    sockaddr_in address{};
    const unique_fd listener = loopback_listener(address);
    unique_fd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    unique_fd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    return {std::move(client), std::move(peer)};
}

/// A page whose first touch waits until let go (userfaultfd): a send from
/// it holds its socket's lock meanwhile. Not made where userfaultfd is not
/// open to this process for faults in the kernel.
class unreadable_page {
public:
    unreadable_page()
    {
        handler_ = unique_fd(static_cast<int>(::syscall(SYS_userfaultfd, O_CLOEXEC | O_NONBLOCK)));
        if (!handler_)
            return;
        uffdio_api api{};
        api.api = UFFD_API;
        if (::ioctl(handler_.get(), UFFDIO_API, &api) != 0)
            return;
        page_ = ::mmap(nullptr, page_size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page_ == MAP_FAILED) {
            page_ = nullptr;
            return;
        }
        uffdio_register registered{};
        registered.range.start = reinterpret_cast<std::uintptr_t>(page_);
        registered.range.len = page_size();
        registered.mode = UFFDIO_REGISTER_MODE_MISSING;
        made_ = ::ioctl(handler_.get(), UFFDIO_REGISTER, &registered) == 0;
    }
    ~unreadable_page()
    {
        let_go();
        if (page_ != nullptr)
            ::munmap(page_, page_size());
    }
    unreadable_page(const unreadable_page&) = delete;
    unreadable_page& operator=(const unreadable_page&) = delete;

    bool made() const { return made_; }
    const void* address() const { return page_; }
    static std::size_t page_size() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }
    /// The page reads as zeros from now on.
    void let_go()
    {
        if (!made_)
            return;
        made_ = false;
        uffdio_zeropage zero{};
        zero.range.start = reinterpret_cast<std::uintptr_t>(page_);
        zero.range.len = page_size();
        (void)::ioctl(handler_.get(), UFFDIO_ZEROPAGE, &zero);
    }

private:
    unique_fd handler_;
    void* page_ = nullptr;
    bool made_ = false;
};

// A peer's thread sends from a page that cannot be read yet on a TCP socket:
// the send holds the socket's lock while it waits for the page, and setting
// an option of the socket (the zero linger that makes its close reset) would
// wait with it. The caller sets nothing; the socket waits in its user's lane
// until the page can be read, then the lane resets and closes it.
TEST(descriptor_closer, a_tcp_socket_held_by_a_send_never_holds_the_caller)
{
    unreadable_page page;
    if (!page.made())
        GTEST_SKIP() << "needs userfaultfd for faults in the kernel (root, or vm.unprivileged_userfaultfd)";
    descriptor_closer closer(descriptor_closer::bound_set{16});
    // The closer's own socket to the maker of its closing processes counted.
    const std::size_t before = open_descriptors();
    {
        auto [client, peer] = loopback_tcp();
        std::atomic<bool> sending{false};
        std::thread sender([&, socket = client.get()] {
            sending = true;
            (void)::send(socket, page.address(), 64, MSG_NOSIGNAL);
        });
        while (!sending)
            std::this_thread::yield();
        std::this_thread::sleep_for(100ms); // waiting for the page by now, the socket's lock held
        std::atomic<bool> returned{false};
        std::thread caller([&] {
            (void)closer.close_later(unique_fd(::fcntl(client.get(), F_DUPFD_CLOEXEC, 0)), user_a);
            returned = true;
        });
        EXPECT_TRUE(eventually([&] { return returned.load(); }, 3000ms)) << "the caller waited on the socket";
        EXPECT_EQ(closer.close_later(ipc_rpc_test::memory_file(4096, 0), user_b), descriptor_closer::outcome::taken);
        page.let_go();
        sender.join();
        caller.join();
    }
    EXPECT_TRUE(eventually([&] { return closer.waiting() == 0; }));
    EXPECT_EQ(open_descriptors(), before);
}

TEST(descriptor_closer, bounds_are_a_small_share_of_the_limit)
{
    for (const rlim_t limit : {rlim_t{1024}, rlim_t{65536}, rlim_t{524288}}) {
        const auto bounds = descriptor_closer::bounds_for_limit(limit);
        // Two users together stay below a sixteenth.
        EXPECT_LE(bounds.per_uid * 2 * 16, limit) << limit;
        EXPECT_GE(bounds.per_uid, 16u) << limit;
    }
}

// Unix sockets nested deeper than one disposal takes at once go to the
// user's lane, which goes on emptying them without waiting: the lingering
// socket at the bottom is reset all the same.
TEST(descriptor_closer, deeply_nested_unix_sockets_are_emptied_on_the_lane)
{
    lingering_connection tcp = lingering_connection::make();
    auto [bottom, bottom_sender] = unix_pair(SOCK_SEQPACKET);
    send_descriptors(bottom_sender.get(), "x", {tcp.client.get()});
    tcp.client.reset();
    unique_fd inner = std::move(bottom);
    for (int depth = 0; depth < 40; ++depth) {
        auto [outer, outer_sender] = unix_pair(SOCK_SEQPACKET);
        send_descriptors(outer_sender.get(), "x", {inner.get()});
        inner = std::move(outer);
    }
    descriptor_closer closer(descriptor_closer::bound_set{16});
    EXPECT_EQ(closer.close_later(std::move(inner), user_a), descriptor_closer::outcome::taken);
    EXPECT_TRUE(tcp.reset_within(5000ms));
    EXPECT_TRUE(eventually([&] { return closer.waiting() == 0; }));
}

// A peer that hands over a unix socket can keep a duplicate of it and move
// its peek offset (an option of the shared socket) again and again while the
// closer empties it: a look at the next message then sees a later one than
// the one taken, and taking that one would release its lingering socket, the
// last reference, on the caller's thread. The caller leaves such a socket to
// its user's lane as it is. The lane thread (one here) is held by another
// user's pipe whose close waits (a splice holds its lock; the lane waits for
// its closing process), so the socket stays in its lane until that pipe is
// let go.
TEST(descriptor_closer, a_peers_unix_socket_it_keeps_a_duplicate_of_is_never_emptied_on_the_callers_thread)
{
    descriptor_closer closer(descriptor_closer::bound_set{16, 96, 1});
    std::vector<lingering_connection> lingering;

    ipc_rpc_test::held_pipe blocker;
    ASSERT_TRUE(blocker.made());
    (void)closer.close_later(blocker.take_read_end(), user_b);

    auto [carrier, sender] = unix_pair(SOCK_SEQPACKET);
    for (int message = 0; message < 8; ++message) {
        lingering.push_back(lingering_connection::make());
        send_descriptors(sender.get(), "x", {lingering.back().client.get()});
        lingering.back().client.reset();
    }
    const unique_fd duplicate(::fcntl(carrier.get(), F_DUPFD_CLOEXEC, 0));
    ASSERT_TRUE(duplicate);

    std::atomic<bool> returned{false};
    {
        std::jthread peer([&](const std::stop_token& stop) {
            const int one_message_on = 1;
            while (!stop.stop_requested())
                (void)::setsockopt(duplicate.get(), SOL_SOCKET, SO_PEEK_OFF, &one_message_on, sizeof one_message_on);
        });
        std::jthread caller([&] {
            (void)closer.close_later(std::move(carrier), user_a);
            returned = true;
        });
        EXPECT_TRUE(eventually([&] { return returned.load(); }, 3000ms)) << "the caller waited in a close";
        if (returned) {
            EXPECT_EQ(closer.waiting(user_a), 1u) << "the socket went to its lane";
        }
        peer.request_stop();
        peer.join();
        blocker.let_go(); // the lane's close returns
        for (lingering_connection& tcp : lingering)
            tcp.peer.reset(); // every close waiting on one ends
    }
    EXPECT_TRUE(eventually([&] { return closer.waiting() == 0; }));
}

/// Lowers the soft descriptor limit of this process to leave `room` free
/// descriptors above the highest one open; restores it on destruction.
class descriptor_room {
public:
    explicit descriptor_room(std::size_t room)
    {
        EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
        int highest = 0;
        for (int fd = 0; fd < 4096; ++fd)
            if (::fcntl(fd, F_GETFD) >= 0)
                highest = fd;
        rlimit lowered = saved_;
        lowered.rlim_cur = std::min<rlim_t>(saved_.rlim_max, static_cast<rlim_t>(highest) + 1 + room);
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    ~descriptor_room() { (void)::setrlimit(RLIMIT_NOFILE, &saved_); }
    descriptor_room(const descriptor_room&) = delete;
    descriptor_room& operator=(const descriptor_room&) = delete;

private:
    rlimit saved_{};
};

// A unix socket whose queue carries more descriptors than the service has
// room for (messages full of copies of /dev/null, whose close the closer
// cannot tell from one that waits), then a lingering socket. Taken all at
// once they would fill the descriptor table; the kernel would then release
// the lingering socket itself on the disposing thread, which would wait in
// its close. One disposal holds no more than its user's lane bound at once
// instead (the table has room for four such), on the caller's thread and
// on the lane: the call returns at once, the lingering socket is reset, all
// is closed.
TEST(descriptor_closer, a_socket_carrying_more_than_the_table_holds_never_fills_it)
{
    const std::size_t before = open_descriptors();
    lingering_connection tcp = lingering_connection::make();
    auto [carrier, sender] = unix_pair(SOCK_SEQPACKET);
    {
        const unique_fd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        const std::vector<int> copies(253, null.get());
        for (int message = 0; message < 8; ++message)
            send_descriptors(sender.get(), "x", copies);
    }
    send_descriptors(sender.get(), "x", {tcp.client.get()});
    tcp.client.reset();
    sender.reset();

    descriptor_room room(64);
    descriptor_closer closer(descriptor_closer::bound_set{16});
    const auto start = std::chrono::steady_clock::now();
    (void)closer.close_later(std::move(carrier), user_a);
    EXPECT_LT(std::chrono::steady_clock::now() - start, no_linger);
    EXPECT_TRUE(tcp.reset_within(5000ms));
    EXPECT_TRUE(eventually([&] { return closer.waiting() == 0; }));
    tcp.peer.reset();
    EXPECT_EQ(open_descriptors(), before + closer_own_descriptors);
}

// A file whose every close waits on its file server (FUSE, which a user with
// a file server of its own can hand over) can only go to its user's lane.
TEST(descriptor_closer, a_close_that_waits_holds_up_only_its_own_users_lane_and_never_the_stop)
{
    ipc_rpc_test::stalled_fuse_file stalled;
    if (!stalled.mounted())
        GTEST_SKIP() << "needs root and FUSE to make a file whose close waits";
    auto closer = std::make_unique<descriptor_closer>(descriptor_closer::bound_set{4});

    EXPECT_EQ(closer->close_later(stalled.open(), user_a), descriptor_closer::outcome::taken);
    // Its lane closes it and waits on the file server.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(closer->waiting(user_a), 1u);
    // Another user's descriptors close at once or on a lane of their own.
    for (int round = 0; round < 3; ++round) {
        lingering_connection tcp = lingering_connection::make();
        EXPECT_EQ(closer->close_later(std::move(tcp.client), user_b), descriptor_closer::outcome::taken);
        EXPECT_TRUE(tcp.reset_within(5000ms));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(closer->close_later(unique_fd(::open("/dev/null", O_RDONLY | O_CLOEXEC)), user_b),
                      descriptor_closer::outcome::taken);
        EXPECT_TRUE(eventually([&] { return closer->waiting(user_b) == 0; }));
    }
    EXPECT_TRUE(closer->admits(user_b));
    // The waiting user's lane fills up to its bound: then its clients are refused.
    descriptor_closer::outcome last = descriptor_closer::outcome::taken;
    for (int i = 0; i < 4; ++i)
        last = closer->close_later(stalled.open(), user_a);
    EXPECT_EQ(last, descriptor_closer::outcome::over_bound);
    EXPECT_FALSE(closer->admits(user_a));
    EXPECT_TRUE(closer->admits(user_b));
    // A full lane takes what is handed over as it is: a unix socket's queue
    // is not emptied into the service's table, where its lane would hold it.
    auto [carrier, sender] = unix_pair(SOCK_SEQPACKET);
    {
        const unique_fd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        send_descriptors(sender.get(), "x", std::vector<int>(253, null.get()));
    }
    const std::size_t held = closer->waiting(user_a);
    EXPECT_EQ(closer->close_later(std::move(carrier), user_a), descriptor_closer::outcome::over_bound);
    EXPECT_EQ(closer->waiting(user_a), held + 1);

    const auto start = std::chrono::steady_clock::now();
    closer.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    // The server goes: the waiting close ends, and with it the lane's thread.
    stalled.release();
}

// A file whose every close waits, in the queue of a unix socket handed over
// (one or two deep): emptying the socket on the caller's thread closes no
// descriptor of the file there (a copy a look at the queue brought would
// wait in its close as the file does); the file goes to its user's lane.
TEST(descriptor_closer, a_file_whose_close_waits_inside_a_unix_socket_never_holds_the_caller)
{
    ipc_rpc_test::stalled_fuse_file stalled;
    if (!stalled.mounted())
        GTEST_SKIP() << "needs root and FUSE to make a file whose close waits";
    // Both closers before any file is open: a closer forks its closing
    // processes' maker when it is made, and a fork while an earlier closer's
    // lane still holds the file (on a busy machine its thread may not have
    // taken it yet) would copy it into the forked process, whose end would
    // then wait in its close, and the closer's making with it. A service
    // makes its one closer before it takes any client's descriptor.
    std::array<std::unique_ptr<descriptor_closer>, 2> closers;
    for (auto& made : closers)
        made = std::make_unique<descriptor_closer>(descriptor_closer::bound_set{16});
    for (const int depth : {1, 2}) {
        SCOPED_TRACE(depth);
        auto closer = std::move(closers[static_cast<std::size_t>(depth - 1)]);
        unique_fd file = stalled.open();
        auto [carrier, sender] = unix_pair(SOCK_SEQPACKET);
        send_descriptors(sender.get(), "x", {file.get()});
        if (depth == 2) {
            auto [outer, outer_sender] = unix_pair(SOCK_STREAM);
            send_descriptors(outer_sender.get(), "y", {carrier.get()});
            carrier = std::move(outer); // the queue holds the inner one now
        }
        // The test's own copy would wait in its close here too.
        (void)closer->close_later(std::move(file), user_b);
        std::atomic<bool> returned{false};
        std::thread caller([&] {
            (void)closer->close_later(std::move(carrier), user_a);
            returned = true;
        });
        EXPECT_TRUE(eventually([&] { return returned.load(); }, 2000ms)) << "the caller waited in a close";
        EXPECT_GE(closer->waiting(user_a), 1u);
        if (!returned) {
            stalled.release();
            caller.join();
            return;
        }
        caller.join();
        closer.reset(); // leaves the lane threads in their closes
    }
}

/// This process's threads named as the closer names its lane threads.
std::size_t lane_threads_running()
{
    std::size_t found = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == "srv-fd-lane")
            ++found;
    }
    return found;
}

// One person can be many uids (a user namespace maps its subordinate ids to
// uids of their own). Each uid hands over files whose close waits while it
// is admitted, as its connections would, up to the one that finds the lanes
// full (its connection is then ended). Once all lanes together are at their
// bound, the users who hold some are refused, but what they hold refuses
// no user who holds none (nor root): each further uid is admitted and gets
// the one file its first call brings, no more. No more lane threads run
// than their bound. When the file server answers again everything is
// closed, every lane forgotten and every lane thread ended.
TEST(descriptor_closer, users_of_many_uids_together_stay_within_the_bounds_of_all_lanes)
{
    ipc_rpc_test::stalled_fuse_file stalled;
    if (!stalled.mounted())
        GTEST_SKIP() << "needs root and FUSE to make a file whose close waits";
    // The tests before leave lane threads in their closes until their file
    // server answers; on a busy machine some may not have ended yet, and
    // they carry the same name as this closer's.
    ASSERT_TRUE(eventually([] { return lane_threads_running() == 0; })) << "an earlier closer's lane threads run on";
    const std::size_t before = open_descriptors();
    const descriptor_closer::bound_set bounds{4, 24, 3};
    auto closer = std::make_unique<descriptor_closer>(bounds);
    constexpr uid_t first_uid = 200000;
    constexpr uid_t uids = 40;
    std::size_t most_threads = 0;
    std::size_t after_the_bound = 0; // uids that came once all lanes were at their bound
    for (uid_t uid = first_uid; uid < first_uid + uids; ++uid) {
        const bool full_before = closer->waiting() >= bounds.total;
        while (closer->admits(uid))
            if (closer->close_later(stalled.open(), uid) == descriptor_closer::outcome::over_bound)
                break;
        if (full_before) {
            ++after_the_bound;
            EXPECT_EQ(closer->waiting(uid), 1u) << uid;
        }
        most_threads = std::max(most_threads, lane_threads_running());
    }
    std::this_thread::sleep_for(100ms); // the lane threads started have taken their first files
    most_threads = std::max(most_threads, lane_threads_running());
    EXPECT_GT(after_the_bound, 0u);
    EXPECT_LE(closer->waiting(), bounds.total + after_the_bound);
    EXPECT_LE(most_threads, bounds.threads);
    EXPECT_LE(closer->lane_threads(), bounds.threads);
    EXPECT_FALSE(closer->admits(first_uid));
    EXPECT_TRUE(closer->admits(first_uid + uids));
    EXPECT_TRUE(closer->admits(0));

    stalled.release();
    EXPECT_TRUE(eventually([&] { return closer->waiting() == 0 && closer->lane_threads() == 0; }));
    EXPECT_EQ(closer->users_kept(), 0u);
    EXPECT_TRUE(closer->admits(first_uid));
    closer.reset();
    EXPECT_EQ(lane_threads_running(), 0u);
    EXPECT_EQ(open_descriptors() + 1, before); // the handle of the file server's process is closed too
}

} // namespace

// The real service program, started with a descriptor limit of 1024 (the
// default of a unit that sets none), against two users (uids 65534 and 65533)
// who hand it descriptors whose close would wait: TCP sockets lingering on a
// full send queue their peer never reads, bare, inside unix sockets and in
// the pending connection of a listening unix socket, with junk instead of an
// announce, several messages per connection, as fast as they can; or, once
// admitted, unix sockets whose queues carry more descriptors than the
// service has room for, with a lingering socket behind them (the kernel
// refuses each such message: the service takes no descriptor). A third
// user (the test, root) still connects and calls, the service stays far
// below its limit, and SIGTERM in the middle of the attack stops it within
// 2 s with its settings written; with what they sent still held, SIGKILL
// too, and a new service starts at once. Needs root to become other users.
#include "support/ipc_rpc/descriptor_passing.h"
#include "support/ipc_rpc/stalled_fuse_file.h"
#include "support/service_process/service_client.h"
#include "support/service_process/service_process.h"

#include "ipc_rpc/linux/unique_fd.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using ipc_rpc::impl_linux::unique_fd;
using service_test::service_client;
using service_test::service_process;
using service_test::service_sandbox;

constexpr rlim_t attacked_limit = 1024;
constexpr int attack_rounds = 300;

/// In an attacker's process: where it tells the test that its attack is in
/// place (one byte).
int attack_ready = -1;

void tell_ready()
{
    const char in_place = 'r';
    (void)::write(attack_ready, &in_place, 1);
}

// ---- the attacker's side (a forked child: plain system calls only) ----
// The test is threaded when it forks (the service's output is read on a
// thread of its own): the child may inherit a lock another thread held, the
// sanitizer's allocator's among them, so it never allocates.

void send_with(int socket, std::initializer_list<int> descriptors)
{
    constexpr char junk[8]{};
    (void)ipc_rpc_test::send_descriptors(socket, std::string_view(junk, sizeof junk),
                                         std::span(descriptors.begin(), descriptors.size()), MSG_DONTWAIT);
}

/// A loopback client lingering an hour on a full send queue; its peer
/// stays open and is never read.
int lingering_client(int listener, const sockaddr_in& address)
{
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int small = 4096;
    (void)::setsockopt(client, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    (void)::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    (void)::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const linger hour{1, 3600};
    (void)::setsockopt(client, SOL_SOCKET, SO_LINGER, &hour, sizeof hour);
    static char fill[65536];
    while (::send(client, fill, sizeof fill, MSG_NOSIGNAL) > 0) {
    }
    return client;
}

/// Drops the attacker's own copy: reset, so it never waits here whoever
/// closes last (the service, had it kept the socket as it was, would wait).
void drop(int descriptor)
{
    const linger none{1, 0};
    (void)::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &none, sizeof none);
    ::close(descriptor);
}

/// Raises this process's descriptor limit to its hard one: a user's
/// descriptors in flight are bounded by it.
void raise_descriptor_limit()
{
    rlimit most{};
    if (::getrlimit(RLIMIT_NOFILE, &most) == 0) {
        most.rlim_cur = most.rlim_max;
        (void)::setrlimit(RLIMIT_NOFILE, &most);
    }
}

/// Becomes `uid` and returns a loopback listener for lingering clients with
/// its address.
int become_with_listener(uid_t uid, sockaddr_in& address)
{
    (void)::setgroups(0, nullptr);
    if (::setgid(uid) != 0 || ::setuid(uid) != 0)
        ::_exit(3);
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 64) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        ::_exit(4);
    return listener;
}

[[noreturn]] void attack_as(uid_t uid, const std::string& socket_path, int release)
{
    sockaddr_in address{};
    const int listener = become_with_listener(uid, address);
    sockaddr_un service{};
    service.sun_family = AF_UNIX;
    std::strncpy(service.sun_path, socket_path.c_str(), sizeof service.sun_path - 1);
    for (int round = 0; round < attack_rounds; ++round) {
        pollfd released{release, POLLIN, 0};
        if (::poll(&released, 1, 0) > 0)
            break;
        const int connection = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (::connect(connection, reinterpret_cast<const sockaddr*>(&service), sizeof service) != 0) {
            ::close(connection);
            continue;
        }
        // Three messages: the first ends the connection (no announce), the
        // others wait in its queue when the service closes it.
        std::array<int, 12> handed{};
        std::size_t handed_count = 0;
        for (int message = 0; message < 3; ++message) {
            const int bare = lingering_client(listener, address);
            int pair[2] = {-1, -1};
            (void)::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair);
            const int wrapped = lingering_client(listener, address);
            send_with(pair[1], {wrapped});
            ::close(pair[1]);
            // A listening unix socket with a pending connection carrying one more.
            const int pending_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un pending{};
            pending.sun_family = AF_UNIX;
            (void)::bind(pending_listener, reinterpret_cast<const sockaddr*>(&pending), sizeof(sa_family_t));
            (void)::listen(pending_listener, 4);
            socklen_t pending_length = sizeof pending;
            (void)::getsockname(pending_listener, reinterpret_cast<sockaddr*>(&pending), &pending_length);
            const int connecting = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            (void)::connect(connecting, reinterpret_cast<const sockaddr*>(&pending), pending_length);
            const int queued = lingering_client(listener, address);
            send_with(connecting, {queued});
            ::close(connecting);
            drop(queued);
            const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            send_with(connection, {bare, pair[0], pending_listener, null});
            for (const int descriptor : {bare, pair[0], pending_listener, null})
                handed[handed_count++] = descriptor;
            drop(wrapped);
        }
        for (const int descriptor : std::span(handed).first(handed_count))
            drop(descriptor);
        ::close(connection);
        tell_ready(); // a byte a round: the test waits for the first
    }
    // Its peers stay unread until the test lets it go.
    pollfd released{release, POLLIN, 0};
    (void)::poll(&released, 1, 60'000);
    ::_exit(0);
}

/// Waits for the service's announce on `connection` (sent once the service
/// takes descriptors from it) and closes what it carried; false without one.
bool await_announce(int connection)
{
    pollfd announced{connection, POLLIN, 0};
    if (::poll(&announced, 1, 3000) <= 0)
        return false;
    char bytes[4096];
    iovec part{bytes, sizeof bytes};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int) * 8)]{};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (::recvmsg(connection, &message, MSG_CMSG_CLOEXEC) <= 0)
        return false;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int descriptor = -1;
            std::memcpy(&descriptor, CMSG_DATA(header) + i * sizeof(int), sizeof descriptor);
            ::close(descriptor);
        }
    }
    return true;
}

/// Sends `count` copies of `descriptor` in one message (the most one carries).
void send_copies(int socket, int descriptor, std::size_t count)
{
    (void)ipc_rpc_test::send_descriptors(socket, "x", std::vector<int>(std::min<std::size_t>(count, 253), descriptor));
}

/// Admitted connections that each hand over one unix socket whose queue
/// carries more descriptors than the service has room for (copies of
/// /dev/null, a thousand), then a client lingering an hour: emptied all at
/// once, it would fill the service's table, and the kernel would release
/// the lingering client on the service's thread, which would wait in its
/// close.
[[noreturn]] void attack_with_stuffed_sockets_as(uid_t uid, const std::string& socket_path, int release)
{
    sockaddr_in address{};
    raise_descriptor_limit();
    const int listener = become_with_listener(uid, address);
    sockaddr_un service{};
    service.sun_family = AF_UNIX;
    std::strncpy(service.sun_path, socket_path.c_str(), sizeof service.sun_path - 1);
    for (int round = 0; round < attack_rounds / 10; ++round) {
        pollfd released{release, POLLIN, 0};
        if (::poll(&released, 1, 0) > 0)
            break;
        const int connection = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (::connect(connection, reinterpret_cast<const sockaddr*>(&service), sizeof service) != 0 ||
            !await_announce(connection)) {
            ::close(connection);
            continue;
        }
        int pair[2] = {-1, -1};
        (void)::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair);
        const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        for (int message = 0; message < 4; ++message)
            send_copies(pair[1], null, 253);
        ::close(null);
        const int lingering = lingering_client(listener, address);
        send_with(pair[1], {lingering});
        ::close(pair[1]);
        // Junk instead of a parameter file's handover.
        constexpr char junk[8]{};
        const int handed[] = {pair[0]};
        const bool sent =
            ipc_rpc_test::send_descriptors(connection, std::string_view(junk, sizeof junk), handed, MSG_DONTWAIT) > 0;
        // Refused, this process holds the queue last, and the copy in it
        // would linger an hour in this close: reset first.
        if (sent)
            ::close(lingering); // the copy in the queue lingers on
        else
            drop(lingering);
        ::close(pair[0]);
        ::close(connection);
        tell_ready();
    }
    pollfd released{release, POLLIN, 0};
    (void)::poll(&released, 1, 60'000);
    ::_exit(0);
}

/// Many admitted connections at once, then on each a message carrying the
/// most descriptors one can (copies of /dev/null), all in a burst, again
/// and again: what the service receives before it ends them.
[[noreturn]] void attack_with_full_messages_as(uid_t uid, const std::string& socket_path, int release)
{
    sockaddr_in address{};
    raise_descriptor_limit();
    (void)become_with_listener(uid, address);
    sockaddr_un service{};
    service.sun_family = AF_UNIX;
    std::strncpy(service.sun_path, socket_path.c_str(), sizeof service.sun_path - 1);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    constexpr int burst = 24;
    for (int round = 0; round < attack_rounds / 10; ++round) {
        pollfd released{release, POLLIN, 0};
        if (::poll(&released, 1, 0) > 0)
            break;
        std::array<int, burst> connections{};
        for (int& connection : connections) {
            connection = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
            (void)::connect(connection, reinterpret_cast<const sockaddr*>(&service), sizeof service);
        }
        for (const int connection : connections)
            if (await_announce(connection))
                send_copies(connection, null, 253);
        for (const int connection : connections)
            ::close(connection);
        tell_ready();
    }
    pollfd released{release, POLLIN, 0};
    (void)::poll(&released, 1, 60'000);
    ::_exit(0);
}

/// A file whose every close waits on its file server, open before the
/// attackers are forked (they inherit it).
int stalled_file = -1;

/// Whether process `pid` is inside the system call `number` now (a reader
/// of /proc/<pid>/syscall sees its number first).
bool inside_system_call(pid_t pid, long number)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/syscall", static_cast<int>(pid));
    const int file = ::open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    char text[32]{};
    const ssize_t got = ::read(file, text, sizeof text - 1);
    ::close(file);
    return got > 0 && std::strtol(text, nullptr, 10) == number;
}

/// Lets the file server's waiting closes go when it goes out of scope, before
/// what is declared earlier (the test's own copy of the file, the attackers)
/// is closed or waited for.
struct stalled_closes_released {
    ipc_rpc_test::stalled_fuse_file& server;
    ~stalled_closes_released() { server.release(); }
};

/// Admitted connections, kept open, that each hand over the stalled file
/// (twice in a message instead of a parameter file's handover, and once
/// more after it): what the service takes of it must go to the user's
/// closing lane without any service thread closing a descriptor of it.
[[noreturn]] void attack_with_stalled_files_as(uid_t uid, const std::string& socket_path, int release)
{
    // Nothing else of the test's: the attacker holds only what it sends
    // and the pipe that tells it to stop.
    for (int descriptor = 3; descriptor < 4096; ++descriptor)
        if (descriptor != release && descriptor != stalled_file && descriptor != attack_ready)
            ::close(descriptor);
    sockaddr_in address{};
    raise_descriptor_limit();
    (void)become_with_listener(uid, address);
    sockaddr_un service{};
    service.sun_family = AF_UNIX;
    std::strncpy(service.sun_path, socket_path.c_str(), sizeof service.sun_path - 1);
    for (int round = 0; round < attack_rounds / 10; ++round) {
        pollfd released{release, POLLIN, 0};
        if (::poll(&released, 1, 0) > 0)
            break;
        const int connection = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (::connect(connection, reinterpret_cast<const sockaddr*>(&service), sizeof service) != 0 ||
            !await_announce(connection)) {
            ::close(connection);
            continue;
        }
        send_with(connection, {stalled_file, stalled_file});
        send_with(connection, {stalled_file});
        if (round == 0)
            tell_ready();
    }
    pollfd released{release, POLLIN, 0};
    (void)::poll(&released, 1, 60'000);
    ::_exit(0);
}

/// Admitted connections, kept open, that each hand over the read end of a
/// pipe (instead of a parameter file's handover) whose lock a splice from an
/// idle socket into it holds, in a process of the attacker's that only the
/// attacker's end lets go: the pipe's last close waits for that lock, and
/// so would the kernel's close at the end of a process that held it last.
/// Ready once every splice is under way and every pipe handed over.
[[noreturn]] void attack_with_spliced_pipes_as(uid_t uid, const std::string& socket_path, int release)
{
    sockaddr_in address{};
    (void)become_with_listener(uid, address);
    // Its splicers' system calls readable to it, as to any process that
    // never changed its user.
    (void)::prctl(PR_SET_DUMPABLE, 1);
    sockaddr_un service{};
    service.sun_family = AF_UNIX;
    std::strncpy(service.sun_path, socket_path.c_str(), sizeof service.sun_path - 1);
    constexpr int pipes = 8;
    std::array<int, pipes> connections{};
    connections.fill(-1);
    std::array<pid_t, pipes> splicers{};
    splicers.fill(-1);
    for (int& connection : connections) {
        int pipe_ends[2] = {-1, -1};
        int idle[2] = {-1, -1};
        if (::pipe2(pipe_ends, O_CLOEXEC) != 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, idle) != 0)
            ::_exit(5);
        const pid_t splicer = ::fork();
        if (splicer == 0) {
            // The splicer: holds the pipe's lock until the attacker's end of
            // the idle socket closes (the attacker's end, or the test's).
            ::close(pipe_ends[0]);
            ::close(idle[1]);
            ::close(release);
            ::close(attack_ready);
            (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
            (void)::splice(idle[0], nullptr, pipe_ends[1], nullptr, 1, 0);
            ::_exit(0);
        }
        splicers[static_cast<std::size_t>(&connection - connections.data())] = splicer;
        ::close(idle[0]);
        ::close(pipe_ends[1]);
        // The pipe's lock is held once the splicer waits inside its splice.
        for (int look = 0; look < 60'000 && !inside_system_call(splicer, SYS_splice); ++look)
            ::usleep(1000);
        connection = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        constexpr char junk[8]{};
        const int handed[] = {pipe_ends[0]};
        const bool sent = ::connect(connection, reinterpret_cast<const sockaddr*>(&service), sizeof service) == 0 &&
                          await_announce(connection) &&
                          ipc_rpc_test::send_descriptors(connection, std::string_view(junk, sizeof junk), handed,
                                                         MSG_DONTWAIT) > 0;
        // Sent, the receiver holds the read end last. Refused, this process
        // keeps it, and its end would wait in the pipe's last close for the
        // splice (a process's end closes its files only after letting go of
        // all of them, its idle sockets included): the splicers go first.
        if (sent)
            ::close(pipe_ends[0]);
        // idle[1] stays open here: the splice waits as long as this process lives.
    }
    tell_ready();
    pollfd released{release, POLLIN, 0};
    (void)::poll(&released, 1, 60'000);
    for (const pid_t splicer : splicers)
        if (splicer > 0) {
            (void)::kill(splicer, SIGKILL);
            (void)::waitpid(splicer, nullptr, 0);
        }
    ::_exit(0);
}

using attack = void (*)(uid_t uid, const std::string& socket_path, int release);

class attacker_process {
public:
    attacker_process(attack run, uid_t uid, const std::string& socket_path)
    {
        int ends[2] = {-1, -1};
        int ready_ends[2] = {-1, -1};
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(ready_ends, O_CLOEXEC), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ends[1]);
            ::close(ready_ends[0]);
            attack_ready = ready_ends[1];
            run(uid, socket_path, ends[0]);
        }
        ::close(ends[0]);
        ::close(ready_ends[1]);
        release_ = unique_fd(ends[1]);
        ready_ = unique_fd(ready_ends[0]);
    }
    /// Until the attacker tells that its attack is in place (true), or it
    /// ended or the limit passed.
    bool wait_ready(std::chrono::milliseconds limit)
    {
        pollfd told{ready_.get(), POLLIN, 0};
        char in_place = 0;
        return ::poll(&told, 1, static_cast<int>(limit.count())) == 1 && ::read(ready_.get(), &in_place, 1) == 1;
    }
    ~attacker_process()
    {
        release_.reset();
        int status = 0;
        for (int i = 0; i < 200 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(50ms);
        if (::waitpid(pid_, &status, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            (void)::waitpid(pid_, &status, 0);
        }
    }
    attacker_process(const attacker_process&) = delete;
    attacker_process& operator=(const attacker_process&) = delete;

private:
    pid_t pid_ = -1;
    unique_fd release_;
    unique_fd ready_;
};

/// The folders down to the socket open to other users.
void open_to_other_users(const service_sandbox& sandbox)
{
    for (std::filesystem::path folder = sandbox.socket_path().parent_path();; folder = folder.parent_path()) {
        std::filesystem::permissions(folder, std::filesystem::perms::others_read | std::filesystem::perms::others_exec |
                                                 std::filesystem::perms::group_read |
                                                 std::filesystem::perms::group_exec,
                                     std::filesystem::perm_options::add);
        if (folder == sandbox.root() || folder == folder.parent_path())
            break;
    }
    // Above the sandbox (the tests' own TMPDIR is private) the others need
    // only to pass through, as they do to reach an emulated camera.
    for (std::filesystem::path folder = sandbox.root().parent_path(); folder.has_relative_path();
         folder = folder.parent_path()) {
        std::error_code ignored;
        std::filesystem::permissions(folder, std::filesystem::perms::others_exec, std::filesystem::perm_options::add,
                                     ignored);
    }
}

struct attack_case {
    const char* name;
    attack run;
};

class service_under_descriptor_attack : public ::testing::TestWithParam<attack_case> {};

TEST_P(service_under_descriptor_attack, another_user_is_served_the_limit_is_far_and_sigterm_stops_at_once)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the attackers as other users";
    service_sandbox sandbox;
    // The service starts with a hard limit of 1024, which it cannot raise.
    service_test::service_options options{{"--log-level", "2"}};
    options.descriptor_limit = attacked_limit;
    service_process program(sandbox, options);
    ASSERT_TRUE(program.wait_listening()) << program.output_report();
    open_to_other_users(sandbox);
    const std::size_t idle = program.open_descriptors();
    {
        service_client before(sandbox);
        ASSERT_TRUE(before.connected()) << before.connect_error().message();
        ASSERT_TRUE(before.create_service_instance().has_value());
    }

    std::size_t most = 0;
    int served = 0;
    int tries = 0;
    {
        attacker_process first(GetParam().run, 65534, sandbox.socket_path().string());
        attacker_process second(GetParam().run, 65533, sandbox.socket_path().string());
        // Each has made a round of its attack (and goes on).
        ASSERT_TRUE(first.wait_ready(60s) && second.wait_ready(60s)) << "the attack was not made";
        const auto end = std::chrono::steady_clock::now() + 4s;
        while (std::chrono::steady_clock::now() < end) {
            ++tries;
            service_client third(sandbox);
            if (third.connected() && third.create_service_instance().has_value())
                ++served;
            most = std::max(most, program.open_descriptors());
        }
        std::printf("a third user was served %d of %d times; the service held at most %zu descriptors (%zu idle, "
                    "limit %llu)\n",
                    served, tries, most, idle, static_cast<unsigned long long>(attacked_limit));
        EXPECT_EQ(served, tries);
        EXPECT_LT(most, attacked_limit / 2);

        // SIGTERM while the attackers hold their peers and go on.
        const auto stopping = std::chrono::steady_clock::now();
        program.signal(SIGTERM);
        const auto status = program.wait_exit(2s);
        const auto took = std::chrono::steady_clock::now() - stopping;
        std::printf("stopped %lld ms after SIGTERM\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        ASSERT_TRUE(status.has_value()) << "no stop within 2 s\n" << program.output_report();
        EXPECT_EQ(*status, 0) << program.output_report();
    }
    EXPECT_TRUE(std::filesystem::exists(sandbox.settings_file()));
    EXPECT_FALSE(std::filesystem::exists(sandbox.socket_path()));
}

// Two users hand over a file whose every close waits (a FUSE file system of
// their own that never answers a flush) on all their connections. No service
// thread closes a descriptor of it (a look at a message, or its copies,
// included): a third user is still served, the service stays far below its
// limit, and SIGTERM stops the service within 2 s (settings written, server
// torn down). The process itself ends once the file server lets the waiting
// closes go: the kernel closes what is left at the process's end, and those
// closes wait like any other.
TEST(service_under_stalled_files, no_service_thread_waits_in_their_close_and_sigterm_stops_at_once)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the attackers as other users";
    ipc_rpc_test::stalled_fuse_file stalled;
    if (!stalled.mounted())
        GTEST_SKIP() << "needs FUSE to make a file whose close waits";
    service_sandbox sandbox;
    service_test::service_options options{{"--log-level", "2"}};
    options.descriptor_limit = attacked_limit;
    service_process program(sandbox, options);
    // Before the program is waited for and the test's copy closed.
    const stalled_closes_released service_closes{stalled};
    ASSERT_TRUE(program.wait_listening()) << program.output_report();
    open_to_other_users(sandbox);
    // Opened once the program runs: its start closes what it inherits.
    const unique_fd file = stalled.open();
    const stalled_closes_released file_closes{stalled};
    stalled_file = file.get();

    std::size_t most = 0;
    int served = 0;
    int tries = 0;
    {
        attacker_process first(attack_with_stalled_files_as, 65534, sandbox.socket_path().string());
        attacker_process second(attack_with_stalled_files_as, 65533, sandbox.socket_path().string());
        const stalled_closes_released attackers_closes{stalled};
        const auto end = std::chrono::steady_clock::now() + 4s;
        while (std::chrono::steady_clock::now() < end) {
            ++tries;
            service_client third(sandbox);
            if (third.connected() && third.create_service_instance().has_value())
                ++served;
            most = std::max(most, program.open_descriptors());
        }
        std::printf("a third user was served %d of %d times; the service held at most %zu descriptors (limit %llu)\n",
                    served, tries, most, static_cast<unsigned long long>(attacked_limit));
        EXPECT_EQ(served, tries);
        EXPECT_LT(most, attacked_limit / 2);

        const auto stopping = std::chrono::steady_clock::now();
        program.signal(SIGTERM);
        while (std::filesystem::exists(sandbox.socket_path()) && std::chrono::steady_clock::now() - stopping < 5s)
            std::this_thread::sleep_for(10ms);
        const auto took = std::chrono::steady_clock::now() - stopping;
        std::printf("server torn down %lld ms after SIGTERM\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        EXPECT_LT(took, 2s) << program.output_report();
        stalled.release(); // the waiting closes return, the attackers' and the process's end's too
        const auto status = program.wait_exit(10s);
        ASSERT_TRUE(status.has_value()) << program.output_report();
        EXPECT_EQ(*status, 0) << program.output_report();
    }
    EXPECT_TRUE(std::filesystem::exists(sandbox.settings_file()));
}

// Two users send the service what a close of it may wait for as long as they
// like: read ends of pipes whose lock a splice of theirs holds (8 each), or a
// file of a FUSE file system whose server never answers a flush. They keep
// holding them while the service is ended by SIGTERM or killed (SIGKILL,
// as a crash would): the process is gone within 2 s either way, since no
// descriptor a client sent ever entered its table (the kernel's end of a
// process closes every descriptor it still holds, and such a close waits),
// and a new service starts at once in its place (its single-instance lock
// and its socket went with the process) and serves a client.
struct held_attack {
    const char* name;
    attack run;
    bool needs_fuse;
};

struct ending_case {
    held_attack held;
    int signal_number;
};

class service_holding_nothing_a_client_sent : public ::testing::TestWithParam<ending_case> {};

TEST_P(service_holding_nothing_a_client_sent, ends_within_2_s_and_a_new_service_starts_at_once)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the attackers as other users";
    const ending_case& c = GetParam();
    ipc_rpc_test::stalled_fuse_file stalled;
    if (c.held.needs_fuse && !stalled.mounted())
        GTEST_SKIP() << "needs FUSE to make a file whose close waits";
    service_sandbox sandbox;
    service_test::service_options options{{"--log-level", "2"}};
    options.descriptor_limit = attacked_limit;
    std::optional<service_process> program(std::in_place, sandbox, options);
    ASSERT_TRUE(program->wait_listening()) << program->output_report();
    open_to_other_users(sandbox);
    unique_fd file;
    if (c.held.needs_fuse) {
        file = stalled.open(); // once the program runs: its start closes what it inherits
        stalled_file = file.get();
    }
    // After the file: the waiting closes go before it is closed.
    const stalled_closes_released file_closes{stalled};
    {
        attacker_process first(c.held.run, 65534, sandbox.socket_path().string());
        attacker_process second(c.held.run, 65533, sandbox.socket_path().string());
        // The attackers hold the file now; the test's own copy goes, so that
        // the next service does not inherit it (its start, and the exec
        // before it, would close it and wait). That close waits on a thread
        // of its own until the file server lets it go, below.
        std::jthread dropping;
        if (file) {
            const int own = file.release();
            dropping = std::jthread([own] { ::close(own); });
            for (int look = 0; look < 20'000 && ::fcntl(own, F_GETFD) != -1; ++look)
                std::this_thread::sleep_for(1ms);
        }
        const stalled_closes_released attackers_closes{stalled};
        ASSERT_TRUE(first.wait_ready(60s) && second.wait_ready(60s)) << "the attack was not put in place";
        {
            service_client third(sandbox);
            ASSERT_TRUE(third.connected() && third.create_service_instance().has_value());
        }

        const auto ending = std::chrono::steady_clock::now();
        program->signal(c.signal_number);
        const auto status = program->wait_exit(2s);
        const auto took = std::chrono::steady_clock::now() - ending;
        std::printf("the service process ended %lld ms after signal %d, what the attackers sent still held\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
                    c.signal_number);
        ASSERT_TRUE(status.has_value()) << "the service process did not end within 2 s\n" << program->output_report();
        EXPECT_EQ(*status, c.signal_number == SIGKILL ? 128 + SIGKILL : 0) << program->output_report();

        // The attackers still hold what they sent: a new service starts in
        // its place and serves.
        program.reset();
        const auto starting = std::chrono::steady_clock::now();
        service_process next(sandbox, options);
        ASSERT_TRUE(next.wait_listening(15s)) << next.output_report();
        service_client fourth(sandbox);
        ASSERT_TRUE(fourth.connected()) << fourth.connect_error().message();
        EXPECT_TRUE(fourth.create_service_instance().has_value());
        std::printf("a new service served %lld ms after the old one ended\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - starting)
                                               .count()));
        next.signal(SIGTERM);
        EXPECT_EQ(next.wait_exit(5s), std::optional<int>(0)) << next.output_report();
    }
}

constexpr held_attack spliced_pipes{"spliced_pipes", attack_with_spliced_pipes_as, false};
constexpr held_attack unanswered_flushes{"unanswered_flushes", attack_with_stalled_files_as, true};

INSTANTIATE_TEST_SUITE_P(held, service_holding_nothing_a_client_sent,
                         ::testing::Values(ending_case{spliced_pipes, SIGTERM}, ending_case{spliced_pipes, SIGKILL},
                                           ending_case{unanswered_flushes, SIGTERM},
                                           ending_case{unanswered_flushes, SIGKILL}),
                         [](const auto& test) {
                             return std::string(test.param.held.name) +
                                    (test.param.signal_number == SIGKILL ? "_sigkill" : "_sigterm");
                         });

INSTANTIATE_TEST_SUITE_P(attacks, service_under_descriptor_attack,
                         ::testing::Values(attack_case{"lingering_sockets", attack_as},
                                           attack_case{"stuffed_unix_sockets", attack_with_stuffed_sockets_as},
                                           attack_case{"full_messages", attack_with_full_messages_as}),
                         [](const auto& test) { return std::string(test.param.name); });

} // namespace

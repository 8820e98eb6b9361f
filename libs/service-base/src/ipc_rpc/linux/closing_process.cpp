// The closing process's loop and the service's side of its socket.
#include "ipc_rpc/linux/closing_process.h"

#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ipc_rpc::impl_linux {
namespace {

// The messages on the closing process's socket: a descriptor handed over
// (the service still holds its copy), the service dropped the copies of
// every descriptor handed over before (close them), and the closes of those
// returned (the answer).
constexpr char kind_handed = 'F';
constexpr char kind_dropped = 'D';
constexpr char kind_closed = 'A';
// What a message may bring: one descriptor, but a message the service never
// sends is taken whole rather than letting the kernel release the rest.
constexpr int closing_most_per_message = 253;
// How often a wait for the answer looks at the stop request.
constexpr int answer_poll_ms = 50;

void close_every_descriptor_but(int kept, int also_kept) noexcept
{
    const int low = also_kept < 0 ? kept : std::min(kept, also_kept);
    const int high = also_kept < 0 ? kept : std::max(kept, also_kept);
    if (low > 0)
        (void)::syscall(SYS_close_range, 0U, static_cast<unsigned>(low - 1), 0U);
    if (high > low + 1)
        (void)::syscall(SYS_close_range, static_cast<unsigned>(low + 1), static_cast<unsigned>(high - 1), 0U);
    (void)::syscall(SYS_close_range, static_cast<unsigned>(high + 1), ~0U, 0U);
}

// What one closing holds at once: the descriptor and what the unix sockets
// among them carry. Beyond it a socket is closed with its queue, which the
// kernel then releases here as it is.
constexpr int closing_most_held = 4096;

/// One descriptor of a closing: as received, or a unix socket shut down and
/// being emptied (`stamped`: its messages carry their receive time).
struct closing_step {
    int descriptor = -1;
    bool emptying = false;
    bool stamped = false;
};

/// Takes the next message of a shut-down unix socket without waiting, at
/// most `room` of its descriptors onto `steps` (the kernel releases the rest
/// of the message here); false at the end of its queue.
bool take_next(const closing_step& socket, int room, closing_step* steps, int& count) noexcept
{
    char bytes[512];
    iovec part{bytes, sizeof bytes};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int) * closing_most_per_message) + CMSG_SPACE(64)];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(64) + CMSG_LEN(sizeof(int) * static_cast<std::size_t>(room));
    ssize_t got = -1;
    do
        got = ::recvmsg(socket.descriptor, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    while (got < 0 && errno == EINTR);
    if (got < 0)
        return false;
    bool had_stamp = false;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_len < CMSG_LEN(0))
            continue;
        if (header->cmsg_type == SCM_TIMESTAMP)
            had_stamp = true;
        if (header->cmsg_type != SCM_RIGHTS)
            continue;
        const std::size_t carried = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < carried; ++i) {
            int descriptor = -1;
            std::memcpy(&descriptor, CMSG_DATA(header) + i * sizeof(int), sizeof descriptor);
            if (count < closing_most_held)
                steps[count++] = {descriptor, false, false};
            else
                (void)::close(descriptor);
        }
    }
    // An empty message of a datagram or sequenced-packet socket carries its
    // time stamp; the end of the queue carries nothing.
    return got > 0 || (socket.stamped && had_stamp);
}

/// Closes `first` and all it carries, one message at a time, what a message
/// carried first: a unix socket shut down and emptied (a listening one's
/// pending connections accepted), so that a TCP socket in its queue is reset
/// too; a socket of another family reset rather than left lingering on
/// unsent data; anything else closed. Every call here may wait: this
/// process is there for that.
void close_for_good(int first) noexcept
{
    static closing_step steps[closing_most_held];
    rlimit table{};
    (void)::getrlimit(RLIMIT_NOFILE, &table);
    int count = 0;
    steps[count++] = {first, false, false};
    while (count > 0) {
        closing_step& step = steps[count - 1];
        if (step.emptying) {
            // Room in the step list and in the table (this socket, the
            // service's, and the steps held are open).
            const long free_slots = static_cast<long>(std::min<rlim_t>(table.rlim_cur, 1 << 20)) - count - 8;
            const int room =
                static_cast<int>(std::min<long>({closing_most_per_message, closing_most_held - count, free_slots}));
            const closing_step socket = step;
            if (room <= 0 || !take_next(socket, room, steps, count)) {
                (void)::close(socket.descriptor);
                // It may be below what it carried: found and closed by position.
                for (int i = count - 1; i >= 0; --i)
                    if (steps[i].descriptor == socket.descriptor && steps[i].emptying) {
                        steps[i] = steps[--count];
                        break;
                    }
            }
            continue;
        }
        const int descriptor = step.descriptor;
        --count;
        int domain = 0;
        socklen_t size = sizeof domain;
        if (::getsockopt(descriptor, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0) {
            (void)::close(descriptor);
            continue;
        }
        if (domain != AF_UNIX) {
            const linger none{1, 0};
            (void)::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &none, sizeof none);
            (void)::close(descriptor);
            continue;
        }
        int listening = 0;
        size = sizeof listening;
        int type = 0;
        socklen_t type_size = sizeof type;
        (void)::getsockopt(descriptor, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size);
        (void)::getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &type_size);
        (void)::shutdown(descriptor, SHUT_RDWR);
        if (listening != 0) {
            for (int pending = -1;
                 count < closing_most_held && (pending = ::accept4(descriptor, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
                steps[count++] = {pending, false, false};
            (void)::close(descriptor);
            continue;
        }
        const int on = 1;
        const bool stamped = type != SOCK_STREAM;
        (void)::setsockopt(descriptor, SOL_SOCKET, stamped ? SO_TIMESTAMP : SO_OOBINLINE, &on, sizeof on);
        steps[count++] = {descriptor, true, stamped};
    }
}

/// Waits for the next message of a kind byte and the descriptors it carries,
/// and hands each descriptor to `take`; false once the other end is closed.
/// System calls only: it runs in the forked processes.
template <typename Take>
bool receive_message(int socket, char& kind, Take&& take) noexcept
{
    for (;;) {
        iovec part{&kind, 1};
        alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int) * closing_most_per_message)];
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
             header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS || header->cmsg_len < CMSG_LEN(0))
                continue;
            const std::size_t carried = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < carried; ++i) {
                int descriptor = -1;
                std::memcpy(&descriptor, CMSG_DATA(header) + i * sizeof(int), sizeof descriptor);
                take(descriptor);
            }
        }
        return true;
    }
}

/// The closing process: system calls only (it is a copy of a threaded process).
[[noreturn]] void run_closing(int socket, int service) noexcept
{
    (void)::prctl(PR_SET_NAME, "srv-fd-closer", 0, 0, 0);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE})
        (void)::sigaction(signal_number, &ignore, nullptr);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    (void)::sigaction(SIGCHLD, &fallback, nullptr);
    close_every_descriptor_but(socket, service);
    // What the sockets it empties carry needs room in its table.
    rlimit table{};
    if (::getrlimit(RLIMIT_NOFILE, &table) == 0 && table.rlim_cur < table.rlim_max) {
        table.rlim_cur = table.rlim_max;
        (void)::setrlimit(RLIMIT_NOFILE, &table);
    }
    static int pending[closing_most_held];
    int count = 0;
    for (;;) {
        char kind = 0;
        const bool received = receive_message(socket, kind, [&](int descriptor) {
            if (count < closing_most_held)
                pending[count++] = descriptor;
            else
                close_for_good(descriptor); // never sent so: taken rather than released on receipt
        });
        if (!received)
            break;
        if (kind != kind_dropped)
            continue;
        for (int i = 0; i < count; ++i)
            close_for_good(pending[i]);
        count = 0;
        (void)::send(socket, &kind_closed, 1, MSG_NOSIGNAL);
    }
    // The service's end is closed: it is ending. Handed over at its stop,
    // what is pending was never dropped there; once the service process is
    // gone (its descriptor of the process answers), it holds no copy any
    // more and the closes here are the last.
    if (count > 0 && service >= 0) {
        pollfd gone{service, POLLIN, 0};
        while (::poll(&gone, 1, -1) < 0 && errno == EINTR) {
        }
    }
    for (int i = 0; i < count; ++i)
        close_for_good(pending[i]);
    ::_exit(0);
}

/// The maker: forks a closing process for each socket end it is sent, from
/// a table that holds nothing of a client's (a copy of a file whose every
/// close asks a file server that never answers would hold the fork up).
[[noreturn]] void run_maker(int socket, pid_t service_pid) noexcept
{
    (void)::prctl(PR_SET_NAME, "srv-fd-closers", 0, 0, 0);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD})
        (void)::sigaction(signal_number, &ignore, nullptr); // SIGCHLD ignored: the system reaps the closers
    sigset_t none;
    (void)::sigemptyset(&none);
    (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Opened while the service waits for this process's parent, so it is
    // the service's.
    const int service = static_cast<int>(::syscall(SYS_pidfd_open, service_pid, 0U));
    close_every_descriptor_but(socket, service);
    for (;;) {
        char kind = 0;
        const bool received = receive_message(socket, kind, [&](int end) {
            if (::fork() == 0)
                run_closing(end, service);
            (void)::close(end);
        });
        if (!received)
            ::_exit(0); // the service is gone: the closers it asked for go on alone
    }
}

bool send_kind(int socket, char kind, int descriptor) noexcept
{
    iovec part{const_cast<char*>(&kind), 1};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int))]{};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    if (descriptor >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &descriptor, sizeof descriptor);
    }
    for (;;) {
        const ssize_t sent = ::sendmsg(socket, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent == 1)
            return true;
        if (sent < 0 && errno == EINTR)
            continue;
        return false;
    }
}

} // namespace

closing_process_maker closing_process_maker::start() noexcept
{
    int ends[2]{-1, -1};
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return {};
    unique_fd ours(ends[0]);
    unique_fd theirs(ends[1]);
    const pid_t service = ::getpid();
    const pid_t middle = ::fork();
    if (middle < 0)
        return {};
    if (middle == 0) {
        // Forked twice: the middle process ends at once, and the system
        // reaps the maker whenever it ends.
        if (::fork() == 0)
            run_maker(theirs.get(), service);
        ::_exit(0);
    }
    theirs.reset();
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    return closing_process_maker(std::move(ours));
}

closing_process closing_process_maker::make() noexcept
{
    int ends[2]{-1, -1};
    if (!socket_ || ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return {};
    unique_fd ours(ends[0]);
    const unique_fd theirs(ends[1]);
    const std::lock_guard lock(mutex_);
    if (!send_kind(socket_.get(), kind_handed, theirs.get()))
        return {};
    return closing_process(std::move(ours));
}

bool closing_process::send_dropped() noexcept
{
    if (!send_kind(socket_.get(), kind_dropped, -1))
        return false;
    dropped_owed_ = false;
    ++answers_owed_;
    return true;
}

bool closing_process::send_handed(int descriptor) noexcept
{
    if (!socket_)
        return false;
    if (!send_kind(socket_.get(), kind_handed, descriptor)) {
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            socket_.reset(); // gone
        return false;
    }
    return true;
}

bool closing_process::hand_over(unique_fd& descriptor) noexcept
{
    if (!descriptor || !send_handed(descriptor.get()))
        return false;
    // The message in flight holds the descriptor now: this close only
    // lowers a count. The closing process closes it once it is told so (the
    // next time that message finds room, when the queue is full now).
    descriptor.reset();
    dropped_owed_ = true;
    (void)send_dropped();
    return true;
}

void closing_process::wait_for_room(std::chrono::milliseconds most) const noexcept
{
    if (!socket_)
        return;
    pollfd room{socket_.get(), POLLOUT, 0};
    (void)::poll(&room, 1, static_cast<int>(most.count()));
}

bool closing_process::hand_over_at_end(unique_fd& descriptor) noexcept
{
    if (!descriptor || !send_handed(descriptor.get()))
        return false;
    // Not dropped here (a close may ask a file system that never answers):
    // the process's end closes this copy, and the closing process closes its
    // own once this process is gone.
    (void)descriptor.release();
    return true;
}

closing_process::result closing_process::close(unique_fd& descriptor, const std::stop_token& stop) noexcept
{
    if (!hand_over(descriptor))
        return result::not_taken;
    while (answers_owed_ != 0 || dropped_owed_) {
        if (dropped_owed_ && !send_dropped()) {
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                socket_.reset(); // gone: what it held was closed at its end
                return result::closed;
            }
        }
        pollfd answer{socket_.get(), POLLIN, 0};
        if (::poll(&answer, 1, answer_poll_ms) > 0) {
            char kind = 0;
            const ssize_t got = ::recv(socket_.get(), &kind, 1, MSG_DONTWAIT);
            if (got == 1 && kind == kind_closed && answers_owed_ != 0)
                --answers_owed_;
            else if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                socket_.reset(); // gone: what it held was closed at its end
                return result::closed;
            }
            continue;
        }
        if (stop.stop_requested())
            return result::abandoned;
    }
    return result::closed;
}

} // namespace ipc_rpc::impl_linux

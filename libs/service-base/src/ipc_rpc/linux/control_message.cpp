// sendmsg and recvmsg of control-socket messages with their descriptors.
#include "ipc_rpc/linux/control_message.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ipc_rpc::impl_linux {
namespace {

constexpr std::size_t control_space = CMSG_SPACE(sizeof(int) * max_message_descriptors);

/// recvmsg without waiting, again when a signal interrupts it.
ssize_t receive_message(int socket_fd, msghdr& message, int flags) noexcept
{
    ssize_t got = 0;
    do {
        got = ::recvmsg(socket_fd, &message, flags | MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    return got;
}

/// Calls `take` with each descriptor a received message brought into the
/// table.
template <class Take>
void for_each_descriptor(msghdr& message, Take take)
{
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS || header->cmsg_len < CMSG_LEN(0))
            continue;
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
            take(fd);
        }
    }
}

// SO_PASSRIGHTS of Linux 6.16, where the headers do not name it yet.
#ifdef SO_PASSRIGHTS
constexpr int pass_rights_option = SO_PASSRIGHTS;
#else
constexpr int pass_rights_option = 83;
#endif

} // namespace

bool allow_descriptors(int socket_fd, bool allowed) noexcept
{
    const int value = allowed ? 1 : 0;
    return ::setsockopt(socket_fd, SOL_SOCKET, pass_rights_option, &value, sizeof value) == 0;
}

int open_control_socket(bool non_blocking)
{
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | (non_blocking ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0)
        throw std::system_error(errno, std::system_category(), "Failed to open a unix-domain socket");
    return fd;
}

std::error_code send_control_message(int socket_fd, std::span<const std::byte> bytes, std::span<const int> descriptors,
                                     std::chrono::milliseconds limit) noexcept
{
    if (socket_fd < 0)
        return {EBADF, std::system_category()};
    if (descriptors.size() > max_message_descriptors)
        return {EINVAL, std::system_category()};
    iovec part{const_cast<std::byte*>(bytes.data()), bytes.size()};
    alignas(cmsghdr) unsigned char control[control_space]{};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    if (!descriptors.empty()) {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(sizeof(int) * descriptors.size());
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
        std::memcpy(CMSG_DATA(header), descriptors.data(), sizeof(int) * descriptors.size());
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const ssize_t sent = ::sendmsg(socket_fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0)
            return {}; // a sequenced-packet send is all or nothing
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error != EAGAIN && error != EWOULDBLOCK)
            return {error, std::system_category()};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return {ETIMEDOUT, std::system_category()};
        pollfd writable{socket_fd, POLLOUT, 0};
        (void)::poll(&writable, 1, static_cast<int>(left.count()));
    }
}

std::expected<received_message, std::error_code>
receive_control_message(int socket_fd, std::span<std::byte> buffer, std::size_t most_descriptors) noexcept
{
    // Taken, a peer's message could bring 253 descriptors into the table at
    // once, and each of its connections one such message: a few connections
    // would fill it. So the message is looked at first (MSG_PEEK), with room
    // for copies of `most` of its descriptors only (one more is cut off:
    // MSG_CTRUNC). The copies are what the message brings: a copy is never
    // closed here, as a file's every close asks its file system, which may
    // not answer. A message that fits is then taken with no room for
    // descriptors: the kernel lets go of its own references, never the last
    // ones (the copies hold them), so nothing is released here either.
    const std::size_t most = std::min(most_descriptors, max_message_descriptors);
    iovec part{buffer.data(), buffer.size()};
    alignas(cmsghdr) unsigned char control[control_space]{};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = CMSG_LEN(sizeof(int) * most);
    ssize_t got = receive_message(socket_fd, message, MSG_PEEK);
    if (got < 0)
        return std::unexpected(std::error_code(errno, std::system_category()));
    received_message received;
    // Descriptors are owned before anything else is looked at, so that every
    // one of them is disposed of whatever the message turns out to be.
    for_each_descriptor(message, [&](int fd) { received.descriptors.emplace_back(fd); });
    if ((message.msg_flags & MSG_CTRUNC) != 0) {
        received.over_descriptors = true;
        return received;
    }
    msghdr taking{};
    taking.msg_iov = &part;
    taking.msg_iovlen = 1;
    got = receive_message(socket_fd, taking, 0);
    if (got < 0) {
        const std::error_code failed(errno, std::system_category());
        if (received.descriptors.empty())
            return std::unexpected(failed);
        // The look brought copies and the message could not be taken after
        // it (a peer that closes its end with our packets unread resets the
        // connection between the two): the copies go back as the end of the
        // stream, to be disposed of as any a peer sends, never closed here.
        received.end_of_stream = true;
        return received;
    }
    received.length = static_cast<std::size_t>(got);
    received.truncated = (taking.msg_flags & MSG_TRUNC) != 0;
    // A sequenced-packet socket reads 0 only at the end (an empty message is
    // nothing a peer of ours sends, and it is treated as the end as well).
    received.end_of_stream = got == 0 && received.descriptors.empty();
    return received;
}

std::expected<received_message, std::error_code> receive_message_without_descriptors(int socket_fd,
                                                                                    std::span<std::byte> buffer) noexcept
{
    iovec part{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    const ssize_t got = receive_message(socket_fd, message, 0);
    if (got < 0)
        return std::unexpected(std::error_code(errno, std::system_category()));
    received_message received;
    received.length = static_cast<std::size_t>(got);
    received.truncated = (message.msg_flags & MSG_TRUNC) != 0;
    received.dropped_descriptors = (message.msg_flags & MSG_CTRUNC) != 0;
    received.end_of_stream = got == 0 && !received.dropped_descriptors;
    return received;
}

} // namespace ipc_rpc::impl_linux

// sendmsg and recvmsg of control-socket messages with their descriptors.
#include "ipc_rpc/linux/control_message.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ipc_rpc::impl_linux {
namespace {

constexpr std::size_t control_space = CMSG_SPACE(sizeof(int) * max_message_descriptors);
// The most descriptors one message can carry (the kernel's SCM_MAX_FD).
// A message taken is taken with every one of them, however many a peer
// sends: the kernel would close those that do not fit on the receiving
// thread, and a close can block (see descriptor_closer).
constexpr std::size_t kernel_max_descriptors = 253;
constexpr std::size_t receive_control_space = CMSG_SPACE(sizeof(int) * kernel_max_descriptors);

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

/// Whether the next message carries more than max_message_descriptors, by a
/// look at it (MSG_PEEK): only copies of its descriptors are received, up to
/// that many, and closing a copy releases nothing (the queue still holds
/// the message). The error of the look, if any.
std::expected<bool, std::error_code> carries_too_many(int socket_fd, std::span<std::byte> buffer) noexcept
{
    iovec part{buffer.data(), buffer.size()};
    alignas(cmsghdr) unsigned char control[control_space]{};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    // Exactly that many fit; one more would be cut off (MSG_CTRUNC).
    message.msg_controllen = CMSG_LEN(sizeof(int) * max_message_descriptors);
    ssize_t got = 0;
    do {
        got = ::recvmsg(socket_fd, &message, MSG_PEEK | MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        return std::unexpected(std::error_code(errno, std::system_category()));
    for_each_descriptor(message, [](int fd) { ::close(fd); }); // a copy: its close releases nothing
    return (message.msg_flags & MSG_CTRUNC) != 0;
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

std::expected<received_message, std::error_code> receive_control_message(int socket_fd,
                                                                         std::span<std::byte> buffer) noexcept
{
    // Taken, a peer's message could bring 253 descriptors into the table at
    // once, and each of its connections one such message: a few connections
    // would fill it.
    const std::expected<bool, std::error_code> too_many = carries_too_many(socket_fd, buffer);
    if (!too_many)
        return std::unexpected(too_many.error());
    if (*too_many)
        return std::unexpected(std::make_error_code(std::errc::message_size));
    iovec part{buffer.data(), buffer.size()};
    alignas(cmsghdr) unsigned char control[receive_control_space]{};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got = 0;
    do {
        got = ::recvmsg(socket_fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        return std::unexpected(std::error_code(errno, std::system_category()));
    received_message received;
    // Descriptors are owned before anything else is looked at, so that every
    // one of them is closed whatever the message turns out to be.
    for_each_descriptor(message, [&](int fd) { received.descriptors.emplace_back(fd); });
    received.length = static_cast<std::size_t>(got);
    received.truncated = (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0 ||
                         received.descriptors.size() > max_message_descriptors;
    // A sequenced-packet socket reads 0 only at the end (an empty message is
    // nothing a peer of ours sends, and it is treated as the end as well).
    received.end_of_stream = got == 0 && !received.truncated;
    return received;
}

} // namespace ipc_rpc::impl_linux

// Messages on the control socket. The socket is a unix-domain sequenced-packet
// socket, so each send is one message and each receive takes exactly one:
// the framing is the kernel's, and a message that does not fit the receive
// buffer is seen as truncated instead of being taken as two packets. Shared
// memory travels with a message as descriptors (SCM_RIGHTS).
#pragma once

#include "ipc_rpc/linux/unique_fd.h"

#include <chrono>
#include <cstddef>
#include <expected>
#include <span>
#include <system_error>
#include <vector>

namespace ipc_rpc::impl_linux {

/// At most this many descriptors travel with one message; a message with
/// more is not received (see receive_control_message).
inline constexpr std::size_t max_message_descriptors = 4;

/// A new unix sequenced-packet socket, closed on exec: a program the process
/// starts must not hold a control socket open, or the peer would never see
/// it end. Throws std::system_error.
int open_control_socket(bool non_blocking = false);

/// Sends one whole message with `descriptors` attached, without raising
/// SIGPIPE. A full socket is waited for at most `limit` (ETIMEDOUT then), so
/// a peer that reads nothing cannot hold the sending thread.
std::error_code send_control_message(int socket_fd, std::span<const std::byte> bytes, std::span<const int> descriptors,
                                     std::chrono::milliseconds limit = std::chrono::milliseconds(1000)) noexcept;

/// Whether the peer of `socket_fd` (or, on a listening socket, of each
/// connection it accepts) may send descriptors: a message carrying some is
/// refused to its sender (EPERM) while not, so none reaches this process.
/// False when the kernel has no such switch (before Linux 6.16): every peer
/// may then.
bool allow_descriptors(int socket_fd, bool allowed) noexcept;

struct received_message {
    std::size_t length = 0;      // bytes placed in the buffer
    bool truncated = false;      // the message was longer than the buffer
    /// The peer closed its end, or the message's descriptors were looked at
    /// and the message could not be taken after that (`descriptors` then
    /// holds the copies).
    bool end_of_stream = false;
    /// The message carries more descriptors than asked for: it stays in the
    /// queue, and `descriptors` holds copies of the first ones.
    bool over_descriptors = false;
    /// The message carried descriptors and was taken without them.
    bool dropped_descriptors = false;
    std::vector<unique_fd> descriptors;
};

/// Takes the next message without waiting: EAGAIN when none is there. A
/// message that carries more than `most_descriptors` (at most
/// max_message_descriptors) stays in the queue (over_descriptors; the
/// socket is then of no further use: the caller ends it and disposes of it
/// as a whole). The descriptors are disposed of as any a peer sends, the
/// copies too: closing a copy releases nothing, but a file's every close
/// asks its file system, which may not answer.
std::expected<received_message, std::error_code>
receive_control_message(int socket_fd, std::span<std::byte> buffer,
                        std::size_t most_descriptors = max_message_descriptors) noexcept;

/// Takes the next message without waiting (EAGAIN when none is there) and
/// with no room for descriptors: the kernel drops whatever a peer attached,
/// so none enters this process's table (`dropped_descriptors` then tells).
std::expected<received_message, std::error_code> receive_message_without_descriptors(int socket_fd,
                                                                                    std::span<std::byte> buffer) noexcept;

} // namespace ipc_rpc::impl_linux

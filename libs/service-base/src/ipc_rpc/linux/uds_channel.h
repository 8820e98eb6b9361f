// One connected control socket (unix-domain, sequenced packets) with its read
// loop. Each message is handed whole to the packet callback, with the
// descriptors that came with it, on the thread that runs the socket's event
// loop; the callback asks for the next message by returning true. The end of
// the peer's socket (it closed it, or its process died) reaches the callback
// as std::errc::connection_aborted.
//
// Always held through std::shared_ptr: a pending read holds the channel, so
// it lives at least until its completion has run.
//
// On the service's side the channel has a descriptor closer (set first
// thing): the descriptors of a message that the callback leaves in it, and
// the socket itself when the channel goes, are closed there, never on the
// thread that reads (see descriptor_closer). A client whose refused
// descriptors pass the closer's bounds is ended as if it had gone.
#pragma once

#include "ipc_rpc/linux/asio_socket.h"
#include "ipc_rpc/linux/control_message.h"
#include "ipc_rpc/linux/descriptor_closer.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <system_error>
#include <vector>

namespace ipc_rpc::impl_linux {

/// asio reports operating-system errors in a category of its own; the RPC
/// layer hands out (and sends across) the standard system category instead.
std::error_code to_system_category(std::error_code error) noexcept;

/// One message as the packet callback sees it. A truncated message (longer
/// than the receive buffer, or with too many descriptors) is malformed.
struct control_packet {
    std::span<const std::byte> bytes;
    bool truncated = false;
    std::vector<unique_fd>& descriptors;
};

class uds_channel : public std::enable_shared_from_this<uds_channel> {
public:
    /// (error, message) -> read again?
    using packet_callback = std::function<bool(std::error_code, control_packet&)>;
    static constexpr std::size_t receive_buffer_size = 4096;

    /// A channel whose socket belongs to `loop` and is not open yet.
    static std::shared_ptr<uds_channel> create(asio::io_context& loop);
    ~uds_channel();
    uds_channel(const uds_channel&) = delete;
    uds_channel& operator=(const uds_channel&) = delete;

    /// Takes over a connected socket; throws std::system_error.
    void assign(unique_fd socket);
    /// -1 while the socket is not open.
    int native_handle() noexcept;

    /// Set before the first read and then changed only by the read loop.
    void set_packet_callback(packet_callback callback) { callback_ = std::move(callback); }
    /// Set once, before the first read: where descriptors of the peer `uid`
    /// that nothing keeps are closed, the socket's own included.
    void set_closer(std::shared_ptr<descriptor_closer> closer, uid_t uid)
    {
        closer_ = std::move(closer);
        closer_uid_ = uid;
    }
    /// Waits for the next message. Throws std::bad_weak_ptr when no shared
    /// pointer owns the channel any more.
    void start_read();
    /// Both directions, ignoring errors (the socket may be gone already).
    void shutdown() noexcept;
    /// Sends one message (see send_control_message).
    std::error_code send(std::span<const std::byte> bytes, std::span<const int> descriptors = {},
                         std::chrono::milliseconds limit = std::chrono::milliseconds(1000));

private:
    explicit uds_channel(asio::io_context& loop) : descriptor_(loop) {}
    void handle_readable(std::error_code error);
    /// Hands what the callback left to the closer; false when that passed
    /// the closer's bounds (the peer is then ended).
    bool close_leftovers(std::vector<unique_fd>& descriptors);

    asio::posix::stream_descriptor descriptor_;
    std::array<std::byte, receive_buffer_size> receive_buffer_{};
    packet_callback callback_;
    std::shared_ptr<descriptor_closer> closer_;
    uid_t closer_uid_ = 0;
};

} // namespace ipc_rpc::impl_linux

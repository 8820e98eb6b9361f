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
// On the service's side the channel takes no descriptors (refuse_descriptors,
// before the first read): the kernel refuses them to the peer where it can,
// and every message is read with no room for them, so none a client sends
// ever enters the service's table (see docs/service.md, "Descriptors").
//
// Messages the service hands to its client later (a device's property
// block) are posted: sent at once, without waiting, while nothing posted
// waits and the socket has room; otherwise queued on the channel (at most
// max_posted) and sent by the socket's own thread, the next ones when the
// socket has room again. So no thread that runs calls waits for a client that does
// not read its socket; a client that takes no posted message within
// posted_stall_limit, or lets the queue fill, is ended as if it had gone
// (logged once).
#pragma once

#include "ipc_rpc/linux/asio_socket.h"
#include "ipc_rpc/linux/control_message.h"

#include <array>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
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
    static constexpr std::size_t max_posted = 64;                         // as the log says
    static constexpr std::chrono::milliseconds posted_stall_limit{5000}; // as the log says

    /// One message to send later, with its descriptor and what it keeps
    /// charged until it is sent or dropped.
    struct posted_message {
        std::vector<std::byte> bytes;
        unique_fd descriptor;
        std::shared_ptr<void> charge;
    };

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
    /// Once, before the first read: the peer may send no descriptors, and a
    /// message that carries some anyway (a kernel without the switch) is
    /// taken without them and ends the peer.
    void refuse_descriptors() noexcept;
    /// Waits for the next message. Throws std::bad_weak_ptr when no shared
    /// pointer owns the channel any more.
    void start_read();
    /// Both directions, ignoring errors (the socket may be gone already).
    void shutdown() noexcept;
    /// Sends one message (see send_control_message).
    std::error_code send(std::span<const std::byte> bytes, std::span<const int> descriptors = {},
                         std::chrono::milliseconds limit = std::chrono::milliseconds(1000));
    /// Sends one message at once when nothing posted waits and the socket
    /// has room, else queues it for the socket's thread (from any thread);
    /// never waits. ENOBUFS when max_posted wait already (the client is then
    /// ended), ECONNABORTED once the channel is closing.
    std::error_code post(posted_message message);
    /// Set before the first read: how the log names the peer.
    void set_peer_label(std::string label) { peer_label_ = std::move(label); }

private:
    explicit uds_channel(asio::io_context& loop) : descriptor_(loop), stall_timer_(loop) {}
    void handle_readable(std::error_code error);
    /// On the socket's thread: sends what was posted while the socket takes it.
    void send_posted();
    /// On the socket's thread: a client that takes no posted message within
    /// posted_stall_limit is ended.
    void arm_stall_timer();
    /// On the socket's thread: ends a client that takes no posted message.
    void end_stalled(const char* why);

    asio::posix::stream_descriptor descriptor_;
    std::array<std::byte, receive_buffer_size> receive_buffer_{};
    packet_callback callback_;
    bool refusing_descriptors_ = false;
    std::string peer_label_;
    std::mutex posted_mutex_;
    std::deque<posted_message> posted_; // guarded by posted_mutex_
    bool posted_closed_ = false;        // guarded by posted_mutex_
    // On the socket's thread only:
    bool waiting_writable_ = false;
    bool stall_logged_ = false;
    bool stall_armed_ = false;
    uint64_t sent_posted_ = 0; // what the stall timer compares with
    asio::steady_timer stall_timer_;
};

} // namespace ipc_rpc::impl_linux

// One connected control socket (unix-domain stream) with its read loop. Each
// completed read is handed whole to the packet callback, on the thread that
// runs the socket's event loop; the callback asks for the next read by
// returning true. The end of the peer's socket (it closed it, or its process
// died) reaches the callback as std::errc::connection_aborted.
//
// Always held through std::shared_ptr: a pending read holds the channel, so
// it lives at least until its completion has run.
#pragma once

#include "ipc_rpc/linux/asio_socket.h"

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <system_error>

namespace ipc_rpc::impl_linux {

/// A new unix stream socket that is closed on exec: a program the process
/// starts must not hold a control socket open, or the peer would never see
/// it end. Throws std::system_error.
int open_socket_descriptor();

/// asio reports operating-system errors in a category of its own; the RPC
/// layer hands out (and sends across) the standard system category instead.
std::error_code to_system_category(std::error_code error) noexcept;

class uds_channel : public std::enable_shared_from_this<uds_channel> {
public:
    /// (error, received bytes) -> read again?
    using packet_callback = std::function<bool(std::error_code, std::span<const std::byte>)>;
    static constexpr std::size_t receive_buffer_size = 4096;

    /// A channel whose socket belongs to `loop` and is not open yet.
    static std::shared_ptr<uds_channel> create(asio::io_context& loop);
    ~uds_channel();
    uds_channel(const uds_channel&) = delete;
    uds_channel& operator=(const uds_channel&) = delete;

    asio::local::stream_protocol::socket& socket() noexcept { return socket_; }
    /// -1 while the socket is not open.
    int native_handle() noexcept;

    /// Set before the first read and then changed only by the read loop.
    void set_packet_callback(packet_callback callback) { callback_ = std::move(callback); }
    /// One asynchronous read of at most 4096 bytes. Throws std::bad_weak_ptr
    /// when no shared pointer owns the channel any more.
    void start_read();
    /// Both directions, ignoring errors (the socket may be gone already).
    void shutdown() noexcept;

private:
    explicit uds_channel(asio::io_context& loop) : socket_(loop) {}
    void handle_read(std::error_code error, std::size_t length);

    asio::local::stream_protocol::socket socket_;
    std::array<std::byte, receive_buffer_size> receive_buffer_{};
    packet_callback callback_;
};

} // namespace ipc_rpc::impl_linux

// The control socket's read loop.
#include "ipc_rpc/linux/uds_channel.h"

#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"

#include <sys/socket.h>

#include <cerrno>

namespace ipc_rpc::impl_linux {

std::error_code to_system_category(std::error_code error) noexcept
{
    if (error.category() == asio::error::get_system_category())
        return {error.value(), std::system_category()};
    return error;
}

std::shared_ptr<uds_channel> uds_channel::create(asio::io_context& loop)
{
    return std::shared_ptr<uds_channel>(new uds_channel(loop));
}

uds_channel::~uds_channel()
{
    callback_ = nullptr;
    posted_.clear();
    std::error_code ignored;
    descriptor_.close(ignored);
}

void uds_channel::assign(unique_fd socket)
{
    std::error_code error;
    descriptor_.assign(socket.get(), error);
    if (error)
        throw std::system_error(to_system_category(error), "Failed to take over a control socket");
    (void)socket.release();
}

int uds_channel::native_handle() noexcept
{
    return descriptor_.is_open() ? descriptor_.native_handle() : -1;
}

void uds_channel::start_read()
{
    descriptor_.async_wait(asio::posix::descriptor_base::wait_read,
                           [self = shared_from_this()](std::error_code error) { self->handle_readable(error); });
}

void uds_channel::shutdown() noexcept
{
    if (descriptor_.is_open())
        (void)::shutdown(descriptor_.native_handle(), SHUT_RDWR);
}

void uds_channel::refuse_descriptors() noexcept
{
    refusing_descriptors_ = true;
    if (descriptor_.is_open())
        (void)allow_descriptors(descriptor_.native_handle(), false);
}

std::error_code uds_channel::send(std::span<const std::byte> bytes, std::span<const int> descriptors,
                                  std::chrono::milliseconds limit)
{
    return send_control_message(native_handle(), bytes, descriptors, limit);
}

std::error_code uds_channel::post(posted_message message)
{
    {
        std::lock_guard lock(posted_mutex_);
        if (posted_closed_)
            return std::make_error_code(std::errc::connection_aborted);
        if (posted_.empty()) {
            // Nothing waits before it: sent here while the socket has room,
            // so only a client that does not read fills the queue, never a
            // socket thread that a loaded machine has not run yet.
            const int descriptors[] = {message.descriptor.get()};
            const std::error_code failed =
                send_control_message(native_handle(), message.bytes, descriptors, std::chrono::milliseconds(0));
            // Sent, or the socket is gone (the read loop learns so itself).
            if (failed != std::errc::timed_out)
                return {};
        }
        if (posted_.size() >= max_posted) {
            posted_closed_ = true;
            asio::post(descriptor_.get_executor(),
                       [self = shared_from_this()] { self->end_stalled("lets the objects handed to it pile up (64 unsent)"); });
            return std::make_error_code(std::errc::no_buffer_space);
        }
        posted_.push_back(std::move(message));
    }
    asio::post(descriptor_.get_executor(), [self = shared_from_this()] { self->send_posted(); });
    return {};
}

void uds_channel::send_posted()
{
    if (waiting_writable_)
        return; // the wait for room sends them
    std::unique_lock lock(posted_mutex_);
    while (!posted_.empty()) {
        posted_message& next = posted_.front();
        const int descriptors[] = {next.descriptor.get()};
        const std::error_code failed =
            send_control_message(native_handle(), next.bytes, descriptors, std::chrono::milliseconds(0));
        if (failed == std::errc::timed_out) {
            // No room: the socket's thread goes on with others and comes back
            // when the client has read; it waits for that only so long.
            waiting_writable_ = true;
            lock.unlock();
            descriptor_.async_wait(asio::posix::descriptor_base::wait_write,
                                   [self = shared_from_this()](std::error_code error) {
                                       self->waiting_writable_ = false;
                                       if (!error)
                                           self->send_posted();
                                   });
            if (!stall_armed_)
                arm_stall_timer();
            return;
        }
        // Sent, or the socket is gone (the read loop learns so itself).
        posted_.pop_front();
        ++sent_posted_;
        if (failed)
            posted_.clear();
    }
    lock.unlock();
    if (stall_armed_) {
        stall_armed_ = false;
        stall_timer_.cancel();
    }
}

void uds_channel::arm_stall_timer()
{
    stall_armed_ = true;
    stall_timer_.expires_after(posted_stall_limit);
    stall_timer_.async_wait([weak = weak_from_this(), sent = sent_posted_](std::error_code error) {
        const auto self = weak.lock();
        if (!self || error == asio::error::operation_aborted)
            return;
        self->stall_armed_ = false;
        if (self->sent_posted_ == sent)
            self->end_stalled("took none of the objects handed to it within 5 s");
        else if (self->waiting_writable_)
            self->arm_stall_timer(); // it took some: it gets the time again
    });
}

void uds_channel::end_stalled(const char* why)
{
    {
        std::lock_guard lock(posted_mutex_);
        if (!posted_closed_ && posted_.empty())
            return; // it took them in time
        posted_closed_ = true;
        posted_.clear();
    }
    if (!stall_logged_) {
        stall_logged_ = true;
        GDS_LOG_LIMITED(gds_helper::log::level::warn, gds_helper::log::channel::def,
                        "Client {} {}; closing its connection.", peer_label_, why);
    }
    // The read loop sees the end and the service cleans the connection up.
    shutdown();
}

void uds_channel::handle_readable(std::error_code error)
{
    if (!callback_)
        return;
    std::vector<unique_fd> none;
    if (!error) {
        auto received = refusing_descriptors_ ? receive_message_without_descriptors(native_handle(), receive_buffer_)
                                              : receive_control_message(native_handle(), receive_buffer_);
        if (!received) {
            if (received.error() == std::errc::resource_unavailable_try_again) {
                start_read(); // woken without a message
                return;
            }
            error = received.error();
        } else if (received->over_descriptors || received->dropped_descriptors) {
            // More descriptors than any message of ours carries, or any at
            // all where none are taken: no peer of ours sends that.
            GDS_LOG_LIMITED(gds_helper::log::level::warn, gds_helper::log::channel::def,
                            "Client {} sent descriptors the service does not take; closing its connection.",
                            peer_label_);
            shutdown();
            error = std::make_error_code(std::errc::connection_aborted);
        } else if (received->end_of_stream) {
            error = std::make_error_code(std::errc::connection_aborted);
        } else {
            control_packet packet{std::span<const std::byte>(receive_buffer_.data(), received->length),
                                  received->truncated, received->descriptors};
            if (callback_(std::error_code{}, packet))
                start_read();
            else
                callback_ = nullptr;
            return;
        }
    }
    // The packet callbacks test for one value only, whatever way the peer went.
    if (error == asio::error::eof || error == std::errc::connection_reset)
        error = std::make_error_code(std::errc::connection_aborted);
    error = to_system_category(error);
    control_packet nothing{{}, false, none};
    if (error == asio::error::operation_aborted || !callback_(error, nothing)) {
        callback_ = nullptr;
        return;
    }
    start_read();
}

} // namespace ipc_rpc::impl_linux

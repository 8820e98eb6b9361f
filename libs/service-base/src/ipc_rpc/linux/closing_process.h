// A small process of the service's own that closes the descriptors clients
// handed over, so that no thread of the service holds the last reference of
// one. A client chooses how long such a close takes (a pipe whose lock a
// splice from an idle socket holds, a TCP socket whose lock a send from a
// page that cannot be read holds, a file whose file system never answers);
// a thread in such a close cannot be stopped, and the kernel's own close of
// what a process still holds at its end waits the same way, so a service that
// held the last reference would never end. Handed over, the descriptor is
// referenced by the message in flight, then by the closing process; the
// service's close of its copy only lowers a count, and the closing process
// closes it last. The service waits for that close only as long as it likes
// (stop-aware), and its end never waits for it.
//
// Closing processes are forked by a maker process of their own, which the
// service forks (twice, so that the system reaps it) when it sets up its
// closing lanes, before any client handed it anything: a fork later would
// copy the client's descriptors, and a copy's close may wait too (a file
// whose file server never answers is asked on every close). Both are copies
// of a threaded service: they make only system calls that are safe there
// (no allocation, no lock), first close everything else they inherited and
// ignore the stop signals; each ends when the service's end of its socket
// closes (a closing process once its closes returned: what it was handed at
// the service's stop, once the service process is gone, which a pidfd of
// the service, opened by the maker, tells).
#pragma once

#include "ipc_rpc/linux/unique_fd.h"

#include <chrono>
#include <cstddef>
#include <mutex>
#include <stop_token>
#include <utility>

namespace ipc_rpc::impl_linux {

class closing_process {
public:
    /// What one closing process keeps of hand_over_at_end.
    static constexpr std::size_t most_kept_at_end = 4000;

    /// One that is not running().
    closing_process() noexcept = default;

    bool running() const noexcept { return static_cast<bool>(socket_); }

    enum class result {
        /// Closed there.
        closed,
        /// Handed over and dropped here; its close there had not returned
        /// when `stop` was requested (it is closed there when it returns).
        abandoned,
        /// The process is gone or its queue is full: the descriptor is left
        /// with the caller as it was.
        not_taken,
    };
    /// Hands `descriptor` over, drops this process's copy and waits for the
    /// close there until it returns or `stop` is requested. A TCP socket is
    /// reset there rather than left lingering.
    result close(unique_fd& descriptor, const std::stop_token& stop) noexcept;
    /// Hands `descriptor` over and drops this process's copy without waiting
    /// for its close there; false (left with the caller) when it could not
    /// be sent without waiting.
    bool hand_over(unique_fd& descriptor) noexcept;
    /// For the service's stop: hands `descriptor` over and leaves this
    /// process's copy open (released from `descriptor`) for the process's
    /// end to close; the closing process closes its own once this process
    /// is gone. False (left with the caller) when it could not be sent
    /// without waiting.
    bool hand_over_at_end(unique_fd& descriptor) noexcept;
    /// Until its queue has room for a message, or `most` passed.
    void wait_for_room(std::chrono::milliseconds most) const noexcept;

private:
    friend class closing_process_maker;
    explicit closing_process(unique_fd socket) noexcept : socket_(std::move(socket)) {}
    /// Tells it the copies of what it was handed are dropped; false when that finds no room now.
    bool send_dropped() noexcept;
    // Sends the descriptor over; false (the socket dropped when it is gone)
    // when it could not be sent.
    bool send_handed(int descriptor) noexcept;

    unique_fd socket_;
    /// A handed descriptor was dropped here and it was not told so yet.
    bool dropped_owed_ = false;
    /// Closes it was told of whose answer has not come.
    unsigned answers_owed_ = 0;
};

/// The service's side of the maker of closing processes; thread-safe.
class closing_process_maker {
public:
    /// Forks the maker; one that makes nothing when the system refuses.
    static closing_process_maker start() noexcept;

    closing_process_maker() noexcept = default;
    closing_process_maker(closing_process_maker&& other) noexcept : socket_(std::move(other.socket_)) {}
    closing_process_maker& operator=(closing_process_maker&& other) noexcept
    {
        socket_ = std::move(other.socket_);
        return *this;
    }

    /// A new closing process; one that is not running() when the maker is
    /// gone or the system refuses.
    closing_process make() noexcept;

private:
    explicit closing_process_maker(unique_fd socket) noexcept : socket_(std::move(socket)) {}

    unique_fd socket_;
    std::mutex mutex_;
};

} // namespace ipc_rpc::impl_linux

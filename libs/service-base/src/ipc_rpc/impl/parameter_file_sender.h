// The client's way to hand a large parameter block to the service: the block
// is written into a sealed memory file (see reusable_result_file), whose
// descriptor goes to the service on the control socket under a new token,
// ahead of the call_file packet that names the token. One hand-over, instead
// of hundreds of slot packets.
//
// A file the service has read (its call was answered with success: the
// service reads the block before the function runs) is kept, few and small
// (max_kept_files), to carry the next block of its size in the same pages.
// Any other file is let go with its block intact: a call the client stopped
// waiting for may still be queued in the service, and must read what it was
// given, never the next call's bytes.
//
// Tokens leave in increasing order (numbering and sending happen under one
// lock), as the service expects. At most max_parameter_files_in_flight files
// are out at once (from the hand-over until the call's reply); a block
// beyond that, or one whose file cannot be made or sent at once (a socket
// without room: no caller waits for it), goes as packets as before.
//
// Owned by the client's connection endpoint; hand_over from any calling thread.
#pragma once

#include "ipc_rpc/linux/reusable_result_file.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

namespace ipc_rpc::impl {

class parameter_file_sender {
public:
    /// Sends one control message with descriptors to the service, waiting at
    /// most the given time for room on the socket.
    using control_sender =
        std::function<std::error_code(std::span<const std::byte>, std::span<const int>, std::chrono::milliseconds)>;

    /// Without a control sender every block goes as packets.
    parameter_file_sender() = default;
    parameter_file_sender(const parameter_file_sender&) = delete;
    parameter_file_sender& operator=(const parameter_file_sender&) = delete;
    /// Once, before the first call.
    void set_control_sender(control_sender sender) { sender_ = std::move(sender); }

    /// One file out, counted until the ticket goes (when the call's reply is in).
    class ticket {
    public:
        ticket(parameter_file_sender& owner, uint64_t token, impl_linux::reusable_result_file file) noexcept
            : owner_(&owner), token_(token), file_(std::move(file))
        {
        }
        ticket(ticket&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), token_(other.token_), file_(std::move(other.file_)),
              read_(other.read_)
        {
        }
        ticket& operator=(ticket&&) = delete;
        ~ticket();
        uint64_t token() const noexcept { return token_; }
        /// The service has read the block: the file may carry another.
        void read_by_peer() noexcept { read_ = true; }

    private:
        parameter_file_sender* owner_;
        uint64_t token_;
        impl_linux::reusable_result_file file_;
        bool read_ = false;
    };

    /// The token under which `block` went ahead as a file; empty when it did
    /// not (the block then goes as packets).
    std::optional<ticket> hand_over(std::span<const std::byte> block);

    /// Files kept for the next blocks of their sizes (for tests).
    std::size_t kept_files() const;

private:
    /// Under the mutex: keeps `file` if the bounds allow, the oldest kept
    /// files making room; what goes lands in `released`.
    void keep(impl_linux::reusable_result_file file, std::vector<impl_linux::reusable_result_file>& released);

    control_sender sender_;
    mutable std::mutex mutex_;
    uint64_t last_token_ = 0;
    std::size_t in_flight_ = 0;
    std::deque<impl_linux::reusable_result_file> kept_; // oldest first
};

} // namespace ipc_rpc::impl

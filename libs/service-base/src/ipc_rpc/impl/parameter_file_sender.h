// The client's way to hand a large parameter block to the service: the block
// is written into a sealed memory file (see result_file), whose descriptor
// goes to the service on the control socket under a new token, ahead of the
// call_file packet that names the token. One hand-over, instead of hundreds
// of slot packets.
//
// Tokens leave in increasing order (numbering and sending happen under one
// lock), as the service expects. At most max_parameter_files_in_flight files
// are out at once (from the hand-over until the call's reply); a block
// beyond that, or one whose file cannot be made or sent at once (a socket
// without room: no caller waits for it), goes as packets as before.
//
// Owned by the client's connection endpoint; hand_over from any calling thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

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
        ticket(parameter_file_sender& owner, uint64_t token) noexcept : owner_(&owner), token_(token) {}
        ticket(ticket&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), token_(other.token_) {}
        ticket& operator=(ticket&&) = delete;
        ~ticket();
        uint64_t token() const noexcept { return token_; }

    private:
        parameter_file_sender* owner_;
        uint64_t token_;
    };

    /// The token under which `block` went ahead as a file; empty when it did
    /// not (the block then goes as packets).
    std::optional<ticket> hand_over(std::span<const std::byte> block);

private:
    control_sender sender_;
    std::mutex mutex_;
    uint64_t last_token_ = 0;
    std::size_t in_flight_ = 0;
};

} // namespace ipc_rpc::impl

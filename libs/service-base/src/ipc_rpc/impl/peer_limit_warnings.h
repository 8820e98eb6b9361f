// Which bounds one peer has run into. Each is logged the first time only,
// at warning level in the main log: an operator learns which client hit
// which bound, and a client that runs into a bound on purpose, packet after
// packet, cannot fill the log.
#pragma once

#include "ipc_rpc/impl/peer_byte_budget.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace ipc_rpc::impl {

enum class peer_limit : uint32_t {
    partial_call_bytes,
    uid_bytes,
    total_bytes,
    queued_calls,
    queued_reply_bytes,
    queued_replies,
    reply_slot_wait,
    handed_result_files,
    stalled_call,
};

class peer_limit_warnings {
public:
    /// True the first time `limit` is hit for this peer.
    bool first(peer_limit limit) noexcept
    {
        const uint32_t bit = uint32_t{1} << static_cast<uint32_t>(limit);
        return (hit_.fetch_or(bit, std::memory_order_relaxed) & bit) == 0;
    }

private:
    std::atomic<uint32_t> hit_{0};
};

/// How a log line names a peer: its self-chosen id with control characters
/// escaped (they would forge log lines), and the kernel's uid when known.
inline std::string peer_label(std::string_view id, const peer_account& account)
{
    std::string text = "'";
    for (const char c : id) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '\\')
            text += fmt::format("\\x{:02x}", byte);
        else
            text += c;
    }
    text += '\'';
    if (account.budget)
        text += fmt::format(" (uid {})", account.uid);
    return text;
}

} // namespace ipc_rpc::impl

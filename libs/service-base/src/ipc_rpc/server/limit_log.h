// Rate of the log lines about a resource bound: a client that runs into a
// bound on purpose would otherwise fill the log. The first hit is logged at
// once, later ones at most once a second with the number passed over.
#pragma once

#include <chrono>
#include <cstdint>

namespace ipc_rpc::server {

class limit_log {
public:
    /// Whether this hit is logged; `skipped` tells how many were not since
    /// the last logged one.
    bool hit(uint64_t& skipped) noexcept
    {
        const auto now = std::chrono::steady_clock::now();
        if (logged_once_ && now - last_ < std::chrono::seconds(1)) {
            ++skipped_;
            return false;
        }
        logged_once_ = true;
        last_ = now;
        skipped = skipped_;
        skipped_ = 0;
        return true;
    }

private:
    bool logged_once_ = false;
    std::chrono::steady_clock::time_point last_{};
    uint64_t skipped_ = 0;
};

} // namespace ipc_rpc::server

// Rate limits for log lines that arrive through a hook rather than from a
// call site of their own (the GenICam parser's lines): one limit per source
// location, found in a fixed table. The table never allocates and takes no
// lock, so any thread may log through it.
#pragma once

#include "gds_helper/log/rate_limit.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace gds_helper::log {

/// Constant-initialised: fit for a namespace-scope constinit object.
class site_rate_limits {
public:
    static constexpr std::size_t capacity = 256;

    constexpr site_rate_limits() noexcept = default;
    site_rate_limits(const site_rate_limits&) = delete;
    site_rate_limits& operator=(const site_rate_limits&) = delete;

    /// The limit of the line logged at `file`:`line` (the file name as the
    /// source location hands it out). Once the table is full, further sites
    /// share one limit.
    rate_limit& of(const char* file, std::uint32_t line) noexcept;

private:
    struct slot {
        std::atomic<std::uint64_t> key{0};
        rate_limit limit;
    };
    std::array<slot, capacity> slots_{};
    rate_limit shared_;
};

} // namespace gds_helper::log

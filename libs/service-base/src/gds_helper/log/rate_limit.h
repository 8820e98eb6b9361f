// The rate of one log line that a client can make the service write at will
// (a refused call, a malformed packet): at its call rate such a line would
// fill the log and the disk and bury every other line. The first hit is
// logged at once, later ones at most once a second, and each logged one says
// how many were passed over since the one before.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace gds_helper::log {

/// The limit of one log line (one source site, or one kind of event an
/// object reports). Any thread may call admit() at any time; no hit is lost:
/// each is either logged or counted into the next logged one. Constant-
/// initialised, so a function-local static needs no guard.
class rate_limit {
public:
    using clock = std::chrono::steady_clock;
    static constexpr clock::duration interval = std::chrono::seconds(1);

    constexpr rate_limit() noexcept = default;
    rate_limit(const rate_limit&) = delete;
    rate_limit& operator=(const rate_limit&) = delete;

    /// For a hit to be logged, the number of hits passed over since the last
    /// logged one; empty for a hit to pass over.
    std::optional<uint64_t> admit(clock::time_point now = clock::now()) noexcept;

private:
    static constexpr int64_t never = INT64_MIN;
    std::atomic<int64_t> last_logged_{never};
    std::atomic<uint64_t> passed_over_{0};
    std::atomic<uint32_t> generation_{0};
};

/// Starts every limit afresh: the next hit of each line is logged at once,
/// and what was passed over before is forgotten. For a new logging set-up,
/// when no other thread logs.
void restart_rate_limits() noexcept;

} // namespace gds_helper::log

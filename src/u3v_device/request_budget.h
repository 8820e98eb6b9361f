// How long one GenCP request may wait for its acknowledge. The budget starts
// just before the request is sent; PENDING_ACKs add their temporary timeout
// to it, up to a fixed total, so that a device cannot keep one request (and
// with it the channel lock) waiting without end.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace u3vdrv::impl {

class request_budget {
public:
    using clock = std::chrono::steady_clock;

    // What all PENDING_ACKs of one request may add together.
    static constexpr std::int64_t max_pending_extension_ms = 60'000;

    request_budget(std::int64_t budget_ms, clock::time_point start) noexcept;

    // The whole milliseconds left at now; nothing when less than one is left
    // (a wait of 0 would mean "no limit" to the USB layer).
    std::optional<unsigned> remaining_ms(clock::time_point now) const noexcept;
    // Adds a pending acknowledge's temporary timeout; false when the total of
    // extensions is used up (the budget then grows only to that total).
    bool extend(std::uint16_t temporary_timeout_ms) noexcept;

    std::int64_t total_ms() const noexcept { return budget_ms_ + extension_ms_; }

private:
    std::int64_t budget_ms_;
    std::int64_t extension_ms_ = 0;
    clock::time_point start_;
};

} // namespace u3vdrv::impl

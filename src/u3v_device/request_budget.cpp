// The response-time budget of one GenCP request.
#include "u3v_device/request_budget.h"

#include <algorithm>
#include <limits>

namespace u3vdrv::impl {

// Does the time arithmetic of one request: elapsed time counts from a fixed start, and extensions
// raise the total instead of moving it. A negative budget becomes 0.
request_budget::request_budget(std::int64_t budget_ms, clock::time_point start) noexcept
    : budget_ms_(std::max<std::int64_t>(budget_ms, 0)), start_(start)
{
}

std::optional<unsigned> request_budget::remaining_ms(clock::time_point now) const noexcept
{
    using std::chrono::nanoseconds;
    const auto elapsed = std::chrono::duration_cast<nanoseconds>(now - start_);
    const auto budget = std::chrono::duration_cast<nanoseconds>(std::chrono::milliseconds(total_ms()));
    if (elapsed >= budget)
        return std::nullopt;
    // Rounds down: 9.5 ms into a 10 ms budget, 0 is left and counts as used up.
    const auto left_ms = std::chrono::duration_cast<std::chrono::milliseconds>(budget - elapsed).count();
    if (left_ms < 1)
        return std::nullopt;
    return static_cast<unsigned>(std::min<std::int64_t>(left_ms, std::numeric_limits<unsigned>::max()));
}

bool request_budget::extend(std::uint16_t temporary_timeout_ms) noexcept
{
    // With 59,000 ms already added, 2,000 more adds only 1,000 and returns false.
    const std::int64_t room = max_pending_extension_ms - extension_ms_;
    extension_ms_ += std::min<std::int64_t>(temporary_timeout_ms, room);
    return temporary_timeout_ms <= room;
}

} // namespace u3vdrv::impl

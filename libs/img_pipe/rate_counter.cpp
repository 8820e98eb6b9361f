// Period-based rate and mean-duration counting.
#include "img_pipe/rate_counter.h"

#include "img_pipe/clock.h"

namespace img_pipe {

// Counts events until a period has passed, then renews the rate and restarts the count. 50 events
// in 1,000,000 us give 50.0. Elapsed times of 0 or less never close a period, which keeps the
// division defined.
bool frame_counter::tick(int64_t period_us) noexcept
{
    const int64_t now = now_us();
    if (start_us < 0) {
        start_us = now;
        count = 1;
        return false;
    }
    count += 1;
    const int64_t elapsed = now - start_us;
    if (elapsed < period_us || elapsed <= 0)
        return false;
    rate = static_cast<double>(count) * 1e6 / static_cast<double>(elapsed);
    count = 0;
    start_us = now;
    return true;
}

bool rate_counter::count_tick(int64_t now, int64_t period_us, int64_t first_mean) noexcept
{
    if (start_us == -1 || count < 0) {
        start_us = now;
        count = 1;
        // Gives the caller a mean to show before the first period closes.
        mean_us = first_mean;
        return false;
    }
    count += 1;
    const int64_t elapsed = now - start_us;
    if (elapsed < period_us || elapsed <= 0)
        return false;
    // count is at least 1 here, and the integer division drops fractions of a microsecond.
    mean_us = accum_us / count;
    rate = static_cast<double>(count) * 1e6 / static_cast<double>(elapsed);
    start_us = now;
    accum_us = 0;
    count = 0;
    return true;
}

bool rate_counter::tick(int64_t period_us) noexcept
{
    const int64_t now = now_us();
    // Must precede count_tick, which may average and clear the sum.
    accum_us += now - begin_us;
    return count_tick(now, period_us, now - begin_us);
}

bool rate_counter::tick_accumulated(int64_t period_us) noexcept
{
    return count_tick(now_us(), period_us, 0);
}

} // namespace img_pipe

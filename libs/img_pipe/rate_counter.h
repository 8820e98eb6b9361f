// Frames per second and the mean duration of a measured piece of work over a
// fixed period, for the producer's overlay. Plain records used by one thread.
#pragma once

#include <cstdint>

namespace img_pipe {

struct frame_counter {
    int64_t start_us = -1; ///< negative: not started
    int64_t count = 0;
    double rate = 0.0;

    /// Counts one event; true when a period has passed and rate was renewed.
    bool tick(int64_t period_us) noexcept;
};

struct rate_counter {
    int64_t start_us = -1; ///< -1: not started
    int64_t count = 0;
    int64_t begin_us = 0; ///< set by the user (now_us()) when the measured work begins
    int64_t accum_us = 0;
    double rate = 0.0;    ///< events per second
    int64_t mean_us = 0;  ///< mean duration of the measured work

    /// Ends one measured piece of work that began at begin_us; true when a
    /// period has passed and rate and mean_us were renewed.
    bool tick(int64_t period_us) noexcept;
    /// The same for users that add durations to accum_us themselves.
    bool tick_accumulated(int64_t period_us) noexcept;

private:
    bool count_tick(int64_t now, int64_t period_us, int64_t first_mean) noexcept;
};

} // namespace img_pipe

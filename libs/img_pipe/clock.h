// The pipeline's clock: microseconds of the realtime clock, as the profiler
// and the rate counters measure. The source can be replaced per thread, so
// that a test (or a replay) drives time itself.
#pragma once

#include <cstdint>

namespace img_pipe {

using time_source = int64_t (*)() noexcept;

/// Realtime clock in microseconds, or the thread's installed source.
int64_t now_us() noexcept;

/// Installs a time source for the calling thread (null: the realtime clock)
/// and returns the one it replaces.
time_source set_thread_time_source(time_source source) noexcept;

} // namespace img_pipe

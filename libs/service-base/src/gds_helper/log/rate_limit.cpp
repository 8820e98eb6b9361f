// One lock-free limit per log line: a compare-and-swap on the time of the
// last logged hit decides which of the threads that arrive together logs.
#include "gds_helper/log/rate_limit.h"

namespace gds_helper::log {

namespace {

std::atomic<uint32_t> g_generation{0};

constexpr int64_t interval_ticks = rate_limit::interval.count();

} // namespace

std::optional<uint64_t> rate_limit::admit(clock::time_point now) noexcept
{
    const uint32_t generation = g_generation.load(std::memory_order_acquire);
    if (generation_.load(std::memory_order_relaxed) != generation) {
        last_logged_.store(never, std::memory_order_relaxed);
        passed_over_.store(0, std::memory_order_relaxed);
        generation_.store(generation, std::memory_order_relaxed);
    }
    const int64_t at = now.time_since_epoch().count();
    int64_t last = last_logged_.load(std::memory_order_relaxed);
    // A time before the last logged one (taken by a thread that lost the
    // race) is within the interval too.
    const bool within = last != never && at - last < interval_ticks;
    if (within || !last_logged_.compare_exchange_strong(last, at, std::memory_order_relaxed)) {
        passed_over_.fetch_add(1, std::memory_order_relaxed);
        return std::nullopt;
    }
    // A hit counted after this exchange goes into the next logged one.
    return passed_over_.exchange(0, std::memory_order_relaxed);
}

void restart_rate_limits() noexcept
{
    g_generation.fetch_add(1, std::memory_order_release);
}

} // namespace gds_helper::log

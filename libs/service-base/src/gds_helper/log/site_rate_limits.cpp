// An open-addressed table: a site claims the first free slot from its hash on
// with a compare-and-swap of its key, and keeps it for the process's life.
#include "gds_helper/log/site_rate_limits.h"

namespace gds_helper::log {

namespace {

// The file name's address and the line, both exact for the addresses of a
// process's user space (below 2^47) and lines below 2^17; never 0.
std::uint64_t key_of(const char* file, std::uint32_t line) noexcept
{
    return (static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(file)) << 17) ^ (line & 0x1FFFFu) ^
           (std::uint64_t{1} << 63);
}

} // namespace

rate_limit& site_rate_limits::of(const char* file, std::uint32_t line) noexcept
{
    const std::uint64_t key = key_of(file, line);
    const std::size_t start = static_cast<std::size_t>((key * 0x9E37'79B9'7F4A'7C15u) >> 56) % capacity;
    for (std::size_t probe = 0; probe < capacity; ++probe) {
        slot& candidate = slots_[(start + probe) % capacity];
        std::uint64_t held = candidate.key.load(std::memory_order_acquire);
        if (held == 0 && candidate.key.compare_exchange_strong(held, key, std::memory_order_acq_rel))
            return candidate.limit;
        if (held == key)
            return candidate.limit;
    }
    return shared_;
}

} // namespace gds_helper::log

// The process-wide count of streamed kernel calls.
#include "img_pipe/streamed_writes.h"

#include <atomic>

namespace img_pipe {
namespace {

// Once per call at most (a frame's few dozen stripes): no contention worth
// a per-thread count.
std::atomic<uint64_t> streamed_write_count{0};

} // namespace

void count_streamed_write() noexcept
{
    streamed_write_count.fetch_add(1, std::memory_order_relaxed);
}

uint64_t streamed_writes() noexcept
{
    return streamed_write_count.load(std::memory_order_relaxed);
}

} // namespace img_pipe

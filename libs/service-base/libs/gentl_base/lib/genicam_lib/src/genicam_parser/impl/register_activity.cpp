// The counters behind register_activity.h.
#include "genicam_parser/impl/register_activity.h"

#include <atomic>

namespace GenICam::impl {

namespace {

thread_local std::uint64_t uncached_read_count = 0;
// This is a depth, not a flag, so nested scopes on one thread suppress counting until the
// outermost one ends.
thread_local unsigned polled_reads_open = 0;
std::atomic<std::uint64_t> change_epoch{0};

} // namespace

void note_uncached_read()
{
    if (polled_reads_open == 0) {
        ++uncached_read_count;
    }
}

polled_read_scope::polled_read_scope()
{
    ++polled_reads_open;
}

polled_read_scope::~polled_read_scope()
{
    --polled_reads_open;
}

std::uint64_t uncached_reads()
{
    return uncached_read_count;
}

void note_register_change()
{
    // The release pairs with the acquire load below: whoever sees the new epoch also sees what
    // this thread wrote before it.
    change_epoch.fetch_add(1, std::memory_order_release);
}

std::uint64_t register_change_epoch()
{
    return change_epoch.load(std::memory_order_acquire);
}

} // namespace GenICam::impl

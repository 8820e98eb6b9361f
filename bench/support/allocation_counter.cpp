// Counting replacements of the global allocation functions.
#include "allocation_counter.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::uint64_t> g_allocations{0};
thread_local std::uint64_t t_allocations = 0;

// One slot per allocating thread, claimed at its first allocation without
// allocating; readable from other threads.
struct thread_slot {
    std::atomic<pid_t> tid{0};
    std::atomic<std::uint64_t> count{0};
};
// Slots are never handed back, so a finished thread's count stays readable. From the 1025th thread
// on, allocations show up only in the process-wide and thread-local counters.
std::array<thread_slot, 1024> g_thread_slots;
std::atomic<std::size_t> g_slots_used{0};

thread_slot* claim_slot() noexcept
{
    const std::size_t index = g_slots_used.fetch_add(1, std::memory_order_relaxed);
    if (index >= g_thread_slots.size())
        return nullptr;
    g_thread_slots[index].tid.store(::gettid(), std::memory_order_release);
    return &g_thread_slots[index];
}

void count_allocation() noexcept
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    ++t_allocations;
    // The initializer runs once per thread, so a null result is kept too and the claim is not
    // retried. It must not allocate, as that would re-enter operator new.
    thread_local thread_slot* const slot = claim_slot();
    if (slot != nullptr)
        slot->count.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

std::uint64_t orv_bench::allocation_count()
{
    return g_allocations.load(std::memory_order_relaxed);
}

std::uint64_t orv_bench::thread_allocation_count()
{
    return t_allocations;
}

// Returns 0 for a tid that has no slot.
std::uint64_t orv_bench::allocation_count_of_thread(pid_t tid)
{
    // The claim counter keeps rising after the array is full, so it is clamped: 1030 claims still
    // scan 1024 slots.
    const std::size_t used = std::min(g_slots_used.load(std::memory_order_relaxed), g_thread_slots.size());
    std::uint64_t count = 0;
    // The scan does not stop at a match. If the system reuses a tid, the slot with the highest
    // index wins.
    for (std::size_t index = 0; index < used; ++index)
        if (g_thread_slots[index].tid.load(std::memory_order_acquire) == tid)
            count = g_thread_slots[index].count.load(std::memory_order_relaxed);
    return count;
}

// GCC cannot see that the replaced new and delete belong together.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size)
{
    // Counting comes before malloc, so failed attempts are included. The default array forms
    // forward here and are counted as well.
    count_allocation();
    // malloc(0) may return null, which would be mistaken for exhaustion.
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

// Frees leave the counters alone, so they are running totals and not live blocks.
void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

// Over-aligned allocations (aligned blocks such as scratch arenas) count too.
void* operator new(std::size_t size, std::align_val_t alignment)
{
    count_allocation();
    const auto align = static_cast<std::size_t>(alignment);
    // Rounds up to a multiple of the alignment, as C11 aligned_alloc asks: 100 bytes at 64 gives
    // 163 / 64 * 64 = 128.
    const std::size_t rounded = (size == 0 ? 1 : size + align - 1) / align * align;
    if (void* memory = std::aligned_alloc(align, rounded))
        return memory;
    throw std::bad_alloc();
}

// Memory from aligned_alloc is released with plain free, so the alignment is not needed.
void operator delete(void* memory, std::align_val_t) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t, std::align_val_t) noexcept
{
    std::free(memory);
}

#pragma GCC diagnostic pop

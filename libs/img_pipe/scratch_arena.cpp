// Aligned block and bump allocation of the scratch arena.
#include "img_pipe/scratch_arena.h"

#include "img_pipe/planners.h"

#include <new>

namespace img_pipe {

namespace {
// Hands out pieces of one block by advancing used_. Allocation and release must both pass this
// alignment.
constexpr std::align_val_t arena_alignment{32};
} // namespace

scratch_arena::~scratch_arena()
{
    release();
}

void scratch_arena::release() noexcept
{
    if (base_ != nullptr)
        ::operator delete(base_, arena_alignment);
    base_ = nullptr;
    capacity_ = 0;
    used_ = 0;
}

bool scratch_arena::resize(uint64_t bytes) noexcept
{
    used_ = 0;
    if (bytes == capacity_)
        return true;
    // The old block goes first, so two never coexist and a failed allocation leaves the arena
    // empty.
    release();
    if (bytes == 0)
        return true;
    base_ = static_cast<uint8_t*>(::operator new(bytes, arena_alignment, std::nothrow));
    if (base_ == nullptr)
        return false;
    capacity_ = bytes;
    return true;
}

uint8_t* scratch_arena::alloc(uint64_t bytes) noexcept
{
    if (bytes == 0 || bytes > capacity_)
        return nullptr;
    const uint64_t rounded = scratch_granule(static_cast<int64_t>(bytes));
    // Subtracting cannot wrap, as used_ never exceeds capacity_. With 64 of 96 bytes used, a
    // request for 40 rounds to 64 and fails.
    if (rounded > capacity_ - used_)
        return nullptr;
    uint8_t* p = base_ + used_;
    used_ += rounded;
    return p;
}

} // namespace img_pipe

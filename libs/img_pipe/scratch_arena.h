// The transform state's scratch memory: one 32-byte aligned block sized for
// the current plan, handed out by bump allocation in 32-byte granules and
// reset after every transform, so a steady stream allocates nothing per frame.
#pragma once

#include <cstddef>
#include <cstdint>

namespace img_pipe {

class scratch_arena {
public:
    scratch_arena() = default;
    ~scratch_arena();
    scratch_arena(const scratch_arena&) = delete;
    scratch_arena& operator=(const scratch_arena&) = delete;

    /// Makes the block exactly bytes large (keeping it when it already is);
    /// false when the memory cannot be had (then the arena is empty).
    bool resize(uint64_t bytes) noexcept;
    /// bytes rounded up to 32 from the block, or null when they do not fit
    /// (or bytes is 0).
    uint8_t* alloc(uint64_t bytes) noexcept;
    void reset() noexcept { used_ = 0; }

    uint64_t used() const noexcept { return used_; }
    uint64_t capacity() const noexcept { return capacity_; }

private:
    void release() noexcept;

    uint64_t used_ = 0;
    uint64_t capacity_ = 0;
    uint8_t* base_ = nullptr;
};

} // namespace img_pipe

// Delivered, skipped and underrun counts from the sequence of block ids.
#include "u3v_device/block_id_statistics.h"

namespace u3vdrv::impl {

void block_id_statistics::update(std::uint64_t block_id) noexcept
{
    const std::uint64_t last = last_block_id_;
    // A repeated id is the same block seen again (a resent trailer, for example).
    if (last != 0 && block_id == last)
        return;
    ++statistics_.delivered;
    const bool no_gap = (last == 0 && block_id == 0) || block_id < last;
    if (!no_gap) {
        const std::uint64_t gap = last == 0 ? block_id : block_id - last;
        if (gap > 1) {
            if (ran_empty_)
                statistics_.underrun += gap - 1;
            else
                statistics_.skipped += gap - 1;
        }
    }
    last_block_id_ = block_id;
    ran_empty_ = false;
}

} // namespace u3vdrv::impl

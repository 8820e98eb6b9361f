// Erase-block collection over a group's items.
#include "libtrel/firmware_update/flash_erase_blocks.h"

#include <algorithm>

#include <fmt/format.h>

namespace libtrel::firmware_update {

// Rounds the items' byte ranges to the start offsets of their first and last blocks, sorts these
// ranges and merges those that overlap or touch, which needs the sort first. The merged runs then
// give the block count, and for_each walks them.
std::expected<erase_blocks, std::string> erase_blocks::collect(const std::vector<UploadItem>& items,
                                                               std::uint32_t block_size) {
    if (block_size == 0) {
        return std::unexpected(std::string{"flash block size must not be 0"});
    }
    // 64-bit arithmetic: an item ending near 2^32 must not wrap onto block 0.
    std::vector<run> runs;
    runs.reserve(items.size());
    for (const auto& item : items) {
        const std::uint64_t first = item.offset - item.offset % block_size;
        const std::uint64_t end = std::uint64_t{item.offset} + item.data.size();
        // With block size 0x100, offset 0x1F0 and 0x20 bytes, first is 0x100, end 0x210 and last
        // 0x200. An empty item skips this, since end - 1 would wrap at offset 0.
        const std::uint64_t last = item.data.empty() ? first : (end - 1) - (end - 1) % block_size;
        if (last > UINT32_MAX) {
            return std::unexpected(fmt::format("flash block {:#x} lies beyond the 32-bit offset range", last));
        }
        runs.push_back({first, last});
    }
    std::sort(runs.begin(), runs.end(), [](const run& a, const run& b) { return a.first < b.first; });

    erase_blocks plan;
    plan.block_size_ = block_size;
    for (const auto& r : runs) {
        // Adding block_size joins adjacent runs too.
        if (!plan.runs_.empty() && r.first <= plan.runs_.back().last + block_size) {
            // A run may lie inside the previous one, so the larger end is kept.
            plan.runs_.back().last = std::max(plan.runs_.back().last, r.last);
        } else {
            plan.runs_.push_back(r);
        }
    }
    for (const auto& r : plan.runs_) {
        plan.count_ += (r.last - r.first) / block_size + 1;
    }
    return plan;
}

std::vector<std::uint32_t> erase_blocks::offsets() const {
    std::vector<std::uint32_t> all;
    for_each([&all](std::uint32_t block) {
        all.push_back(block);
        return true;
    });
    return all;
}

} // namespace libtrel::firmware_update

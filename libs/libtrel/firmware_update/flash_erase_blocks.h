// The erase blocks an upload touches: every block that holds a byte of an
// item, and the block of an empty item's offset, each once, ascending.
//
// Kept as merged runs of consecutive blocks rather than a list, so a package
// with a tiny block size cannot make the plan itself a large allocation.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "libtrel/firmware_update/upload_item.h"

namespace libtrel::firmware_update {

class erase_blocks {
public:
    // Consecutive blocks from `first` to `last` (start offsets, inclusive).
    struct run {
        std::uint64_t first = 0;
        std::uint64_t last = 0;
    };

    // Fails for a block size of 0 and for blocks beyond the 32-bit offset
    // range the erase register takes.
    static std::expected<erase_blocks, std::string> collect(const std::vector<UploadItem>& items,
                                                            std::uint32_t block_size);

    std::uint64_t count() const noexcept { return count_; }
    std::uint32_t block_size() const noexcept { return block_size_; }
    // The merged runs, ascending and neither overlapping nor adjacent.
    const std::vector<run>& runs() const noexcept { return runs_; }

    // Calls visit(block offset) for every block in ascending order; stops when
    // it returns false.
    template <typename Visit>
    bool for_each(Visit&& visit) const {
        for (const auto& r : runs_) {
            for (std::uint64_t block = r.first; block <= r.last; block += block_size_) {
                if (!visit(static_cast<std::uint32_t>(block))) {
                    return false;
                }
            }
        }
        return true;
    }

    // Every block offset, for diagnostics and tests.
    std::vector<std::uint32_t> offsets() const;

private:
    std::vector<run> runs_;
    std::uint32_t block_size_ = 1;
    std::uint64_t count_ = 0;
};

} // namespace libtrel::firmware_update

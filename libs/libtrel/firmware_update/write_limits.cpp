// Pre-flight checks of a write plan.
#include "libtrel/firmware_update/write_limits.h"

#include <algorithm>

#include <fmt/format.h>

namespace libtrel::firmware_update {

// Decides before a write starts whether the camera's write limit and the items' ranges can be
// used, and how long a piece may be. check_items hands the items in order to check_write_range,
// which gets its piece size from write_piece_length; the first failure is returned and later items
// are not looked at.
std::uint64_t write_piece_length(std::uint64_t max_write_mem) noexcept {
    const auto limit = std::min(max_write_mem, largest_checked_piece);
    // Taking off the remainder rounds down: 10 gives 8, and 3 gives 0, which check_write_range
    // refuses.
    return limit - limit % write_alignment;
}

port_result check_write_range(std::uint64_t max_write_mem, std::uint64_t offset, std::size_t length) {
    if (write_piece_length(max_write_mem) < smallest_write_piece) {
        return std::unexpected(
            fmt::format("the camera accepts writes of {} bytes, at least {} are needed", max_write_mem,
                        smallest_write_piece));
    }
    constexpr std::uint64_t address_space = std::uint64_t{1} << 32;
    // The offset is tested first so that the subtraction cannot wrap. Offset 0xfffffffc takes 4
    // bytes, ending exactly at 2^32, but not 8.
    if (offset > address_space || length > address_space - offset) {
        return std::unexpected(
            fmt::format("upload item at offset {:#x} with {} bytes exceeds the 32-bit offset range", offset, length));
    }
    return {};
}

port_result check_items(std::uint64_t max_write_mem, const std::vector<UploadItem>& items) {
    for (const auto& item : items) {
        if (item.data.size() % 4 != 0) {
            return std::unexpected(std::string{"length must be divisible by 4"});
        }
        if (auto usable = check_write_range(max_write_mem, item.offset, item.data.size()); !usable) {
            return usable;
        }
    }
    return {};
}

} // namespace libtrel::firmware_update

// Checks that make a write plan safe before anything on the camera changes:
// a piece size that can make progress, and items that stay inside the 32-bit
// offsets the camera's targets are addressed with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "libtrel/firmware_update/port_result.h"
#include "libtrel/firmware_update/upload_item.h"

namespace libtrel::firmware_update {

// The smallest piece a flash or EEPROM write can be cut into: one 32-bit word.
inline constexpr std::uint16_t smallest_write_piece = 4;

// A piece size below one word (0 from a writer that cannot tell) would never
// finish the write; a range past 2^32 would wrap onto the start of the target.
port_result check_write_range(std::uint16_t max_write_mem, std::uint64_t offset, std::size_t length);

// The same for every item of a group; also refuses lengths that are not whole
// words, before the first unlock or erase.
port_result check_items(std::uint16_t max_write_mem, const std::vector<UploadItem>& items);

} // namespace libtrel::firmware_update

// Checks that make a write plan safe before anything on the camera changes:
// a piece size that can make progress, and items that stay inside the 32-bit
// offsets the camera's targets are addressed with; and the size of the pieces
// a verified write is cut into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "libtrel/firmware_update/port_result.h"
#include "libtrel/firmware_update/upload_item.h"

namespace libtrel::firmware_update {

// Camera memory is written in whole 32-bit words: some cameras refuse an
// access whose address or length is not a multiple of 4 (bad alignment).
inline constexpr std::uint64_t write_alignment = 4;
// The smallest piece a flash or EEPROM write can be cut into: one word.
inline constexpr std::uint64_t smallest_write_piece = write_alignment;
// The most one CRC check of the camera covers; each piece is checked whole.
inline constexpr std::uint64_t largest_checked_piece = 65536;

// The length of the pieces a verified write sends: the camera's write limit,
// at most what one CRC check covers, rounded down to whole words so that every
// piece starts and ends aligned (a limit of 65535 gives 65532). Below one word
// when the camera takes less than that.
std::uint64_t write_piece_length(std::uint64_t max_write_mem) noexcept;

// A piece size below one word (0 from a writer that cannot tell) would never
// finish the write; a range past 2^32 would wrap onto the start of the target.
port_result check_write_range(std::uint64_t max_write_mem, std::uint64_t offset, std::size_t length);

// The same for every item of a group; also refuses lengths that are not whole
// words, before the first unlock or erase.
port_result check_items(std::uint64_t max_write_mem, const std::vector<UploadItem>& items);

} // namespace libtrel::firmware_update

// Flash register protocol and verified block writes.
#include "libtrel/firmware_update/flash_controller.h"

#include <algorithm>

#include <fmt/format.h>

#include "libtrel/firmware_update/crc32.h"
#include "libtrel/firmware_update/relock_guard.h"
#include "libtrel/firmware_update/write_limits.h"
#include "libtrel/gencp_access.h"
#include "libtrel/util/progress/report_item_progress.h"

namespace libtrel::firmware_update {

// Must precede an erase or a data write; callers pair it with lock through a relock_guard.
void flash_controller::unlock() { gencp_.write_u32(registers_.unlock_address, registers_.unlock_code); }

// Closes the flash by writing 0 to the same register that takes the unlock code.
void flash_controller::lock() { gencp_.write_u32(registers_.unlock_address, 0); }

// The block is named by its offset within the flash, without base_address, unlike the writes in
// write_data.
void flash_controller::erase(std::uint32_t block_offset) { gencp_.write_u32(registers_.erase_address, block_offset); }

// Sends the bytes in one write with no length check, so the caller must cut them to what the
// camera takes, as write_block does.
void flash_controller::write_data(std::uint32_t offset, std::span<const std::uint8_t> bytes) {
    gencp_.write_mem(registers_.base_address + offset, bytes);
}

std::expected<std::uint32_t, std::string> flash_controller::crc(std::uint32_t offset, std::uint32_t length) {
    if (length > 65536) {
        return std::unexpected(std::string{"length for crc check has to be smaller than 64K"});
    }
    // The range has to be set before the result is read; otherwise the value would belong to
    // whatever range was set earlier.
    gencp_.write_u32(registers_.crc32_start_address, offset);
    gencp_.write_u32(registers_.crc32_length_address, length);
    return gencp_.read_u32(registers_.crc32_result_address);
}

// Does not erase: the blocks under the range must have been erased beforehand, as DevicePortFlash
// does for all items. Length and range are checked before the unlock, so a refused call leaves the
// flash registers alone.
port_result flash_controller::write_block(std::uint32_t offset, std::span<const std::uint8_t> bytes,
                                          util::progress::IReportProgress& progress) {
    if (bytes.size() % 4 != 0) {
        return std::unexpected(std::string{"length must be divisible by 4"});
    }
    if (auto usable = check_write_range(gencp_.max_write_mem(), offset, bytes.size()); !usable) {
        return usable;
    }
    relock_guard relock{[this] { lock(); }};
    unlock();

    util::progress::ReportItemProgress byte_progress{progress, static_cast<std::int64_t>(bytes.size())};
    byte_progress.report_status(fmt::format("Start upload of {} bytes", bytes.size()));
    std::size_t position = 0;
    while (position < bytes.size()) {
        // At a piece length of 512, 1300 bytes go out as 512, 512 and 276.
        const auto piece_length = static_cast<std::size_t>(
            std::min<std::uint64_t>(bytes.size() - position, write_piece_length(gencp_.max_write_mem())));
        const auto piece = bytes.subspan(position, piece_length);
        const auto piece_offset = static_cast<std::uint32_t>(offset + position);
        write_data(piece_offset, piece);
        const auto flash_crc = crc(piece_offset, static_cast<std::uint32_t>(piece_length));
        if (!flash_crc) {
            return std::unexpected(flash_crc.error());
        }
        // Computed from the host's own bytes, so a write that went wrong and a block that was not
        // properly erased both show up as a difference.
        const auto host_crc = crc32_of(piece);
        if (*flash_crc != host_crc) {
            // The address is the start of the whole block and the offset is the piece's place in
            // it: address=0x1000 with offset=512 puts the failing piece at 0x1200.
            return std::unexpected(fmt::format("CRC error address={:#x}, block: offset={} len={} crc={},crc-flash={}",
                                               offset, position, piece_length, host_crc, *flash_crc));
        }
        position += piece_length;
        byte_progress.advance(static_cast<std::int64_t>(piece_length));
    }
    // Reached only once all pieces have matched; failures return earlier and leave the relock to
    // the guard.
    relock.finish();
    return {};
}

} // namespace libtrel::firmware_update

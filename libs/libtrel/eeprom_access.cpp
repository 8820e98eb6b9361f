// EEPROM writes through the camera's data window, verified per piece.
#include "libtrel/eeprom_access.h"

#include <algorithm>

#include <fmt/format.h>

#include "libtrel/firmware_update/crc32.h"
#include "libtrel/firmware_update/relock_guard.h"
#include "libtrel/firmware_update/write_limits.h"
#include "libtrel/gencp_access.h"
#include "libtrel/util/progress/report_item_progress.h"

namespace libtrel {

using firmware_update::port_result;

// Refusals come before the unlock, so a call with a bad length or range writes no register. After
// it each piece goes through write_single, is read back as a checksum by crc and compared with
// crc32_of; the first mismatch ends the call, and pieces already written stay in the EEPROM.
port_result eeprom_access::write_block(std::uint32_t offset, std::span<const std::uint8_t> bytes,
                                       util::progress::IReportProgress& progress, std::uint32_t unlock_value) {
    if (bytes.size() % 4 != 0) {
        return std::unexpected(std::string{"length must be divisible by 4"});
    }
    if (auto usable = firmware_update::check_write_range(gencp_.max_write_mem(), offset, bytes.size()); !usable) {
        return usable;
    }
    // Set up ahead of the unlock write, so that each exit below it, early returns from the loop
    // included, passes through the guard, whose action writes 0 to the unlock register.
    firmware_update::relock_guard relock{[this] { gencp_.write_u32(unlock_address, 0); }};
    gencp_.write_u32(unlock_address, unlock_value);

    util::progress::ReportItemProgress byte_progress{progress, static_cast<std::int64_t>(bytes.size())};
    byte_progress.report_status(fmt::format("Upload {} bytes", bytes.size()));
    std::size_t position = 0;
    while (position < bytes.size()) {
        // The last piece takes what remains: at a piece length of 1024, 2500 bytes go out as 1024,
        // 1024 and 452.
        const auto piece_length = static_cast<std::size_t>(
            std::min<std::uint64_t>(bytes.size() - position, firmware_update::write_piece_length(gencp_.max_write_mem())));
        const auto piece = bytes.subspan(position, piece_length);
        const auto piece_offset = static_cast<std::uint32_t>(offset + position);
        if (auto written = write_single(piece_offset, piece); !written) {
            return written;
        }
        const auto device_crc = crc(piece_offset, static_cast<std::uint32_t>(piece_length));
        if (!device_crc) {
            return std::unexpected(device_crc.error());
        }
        // Both sums cover exactly this piece, so position moves on only past bytes the camera has
        // confirmed.
        if (*device_crc != firmware_update::crc32_of(piece)) {
            return std::unexpected(std::string{"CRC error"});
        }
        position += piece_length;
        byte_progress.advance(static_cast<std::int64_t>(piece_length));
    }
    relock.finish();
    return {};
}

// Neither unlocks nor verifies; write_block does both around it. The offset counts from the start
// of the data window.
port_result eeprom_access::write_single(std::uint32_t offset, std::span<const std::uint8_t> bytes) {
    if (bytes.size() > gencp_.max_write_mem()) {
        return std::unexpected(std::string{"length has to be <= gencp_.max_write_mem()"});
    }
    gencp_.write_mem(window_address + offset, bytes);
    return {};
}

std::expected<std::uint32_t, std::string> eeprom_access::crc(std::uint32_t offset, std::uint32_t length) {
    if (length > 65536) {
        return std::unexpected(std::string{"length for crc check has to be smaller than 64K"});
    }
    // Start and length must both be in place before the result is read, as the result register
    // carries no range of its own.
    gencp_.write_u32(crc_start_address, offset);
    gencp_.write_u32(crc_length_address, length);
    return gencp_.read_u32(crc_result_address);
}

} // namespace libtrel

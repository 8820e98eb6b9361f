// The camera's EEPROM as its firmware maps it into the control register
// space: a data window, an unlock register and a CRC-32 engine over EEPROM
// ranges. Writes are made in place, piece by piece, and every piece is
// checked by the camera's CRC before the next one goes out.
//
// Lives inside libtrel::Camera and borrows its gencp_access; used by the
// upload thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "libtrel/firmware_update/port_result.h"
#include "libtrel/util/progress/report_progress.h"

namespace libtrel {

class gencp_access;

class eeprom_access {
public:
    static constexpr std::uint64_t window_address = 0x4C525443EE000000;
    static constexpr std::uint64_t unlock_address = 0x4C525443EE800000;
    static constexpr std::uint64_t crc_start_address = 0x4C525443EE800008;
    static constexpr std::uint64_t crc_length_address = 0x4C525443EE80000C;
    static constexpr std::uint64_t crc_result_address = 0x4C525443EE800010;

    explicit eeprom_access(gencp_access& gencp) noexcept : gencp_(gencp) {}

    // Unlocks with `unlock_value`, writes and verifies `bytes` at `offset`,
    // then locks again, also when a piece fails its check.
    firmware_update::port_result write_block(std::uint32_t offset, std::span<const std::uint8_t> bytes,
                                             util::progress::IReportProgress& progress, std::uint32_t unlock_value);
    // One write of at most max_write_mem bytes into the data window.
    firmware_update::port_result write_single(std::uint32_t offset, std::span<const std::uint8_t> bytes);
    // The camera's CRC-32 over (offset, length); 0 when the result read fails.
    std::expected<std::uint32_t, std::string> crc(std::uint32_t offset, std::uint32_t length);

private:
    gencp_access& gencp_;
};

} // namespace libtrel

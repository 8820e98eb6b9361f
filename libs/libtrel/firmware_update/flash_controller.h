// The register protocol of a camera's flash for one upload: unlock, lock,
// erase a block, write data into the window, and have the camera compute the
// CRC-32 of a flash range. Every register access is one 32-bit write or read.
//
// Built on the stack of an upload from the camera's memory access and a copy
// of the port's registers; used by the upload thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "libtrel/firmware_update/flash_port_configuration.h"
#include "libtrel/firmware_update/port_result.h"
#include "libtrel/util/progress/report_progress.h"

namespace libtrel {
class gencp_access;
}

namespace libtrel::firmware_update {

class flash_controller {
public:
    flash_controller(gencp_access& gencp, const flash_port_configuration& registers) noexcept
        : gencp_(gencp), registers_(registers) {}

    void unlock();
    void lock();
    // `block_offset` is relative to the flash, not to the data window.
    void erase(std::uint32_t block_offset);
    void write_data(std::uint32_t offset, std::span<const std::uint8_t> bytes);
    std::expected<std::uint32_t, std::string> crc(std::uint32_t offset, std::uint32_t length);

    // Unlocks, writes `bytes` at `offset` in pieces of the camera's largest
    // write, checks each piece's CRC on the camera, and locks again (also when
    // a piece fails).
    port_result write_block(std::uint32_t offset, std::span<const std::uint8_t> bytes,
                            util::progress::IReportProgress& progress);

private:
    gencp_access& gencp_;
    flash_port_configuration registers_;
};

} // namespace libtrel::firmware_update

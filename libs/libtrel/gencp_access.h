// Memory access to the camera for one upload: each call is exactly one writer
// request with the fixed upload time-out, and the payload limits are those the
// writer reported when the camera object was built. Callers cut longer
// transfers into pieces themselves.
//
// Lives inside libtrel::Camera; used by the upload thread only.
#pragma once

#include <cstdint>
#include <span>
#include <system_error>

#include "libtrel/firmware_writer.h"

namespace libtrel {

class gencp_access {
public:
    static constexpr std::uint32_t timeout_ms = 2000;

    explicit gencp_access(usbfirmware_update::IFirmwareWriter& writer);

    // One writer request each.
    std::error_code read_mem(std::uint64_t address, std::span<std::uint8_t> buffer);
    std::error_code write_mem(std::uint64_t address, std::span<const std::uint8_t> data);

    // A 32-bit register, least significant byte first on the wire.
    std::error_code write_u32(std::uint64_t address, std::uint32_t value);
    // The register's value, or 0 when the read fails.
    std::uint32_t read_u32(std::uint64_t address);

    std::uint64_t max_read_mem() const noexcept { return max_read_mem_; }
    std::uint64_t max_write_mem() const noexcept { return max_write_mem_; }

private:
    usbfirmware_update::IFirmwareWriter& writer_;
    std::uint64_t max_read_mem_;
    std::uint64_t max_write_mem_;
};

} // namespace libtrel

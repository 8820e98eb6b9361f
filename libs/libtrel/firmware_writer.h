// The one door through which a firmware upload reaches a camera: memory
// reads and writes (GenCP) and USB vendor control transfers. The host program
// implements it over its own device access for the time of one upload; the
// firmware library never talks to USB itself.
//
// Failures are returned as error codes. A writer may also throw an exception
// of the standard family; the upload then ends with a write error.
#pragma once

#include <cstdint>
#include <span>
#include <system_error>

namespace usbfirmware_update {

class IFirmwareWriter {
public:
    virtual ~IFirmwareWriter() = default;

    // Vendor control transfer from the device into `buffer`.
    virtual std::error_code vendor_control_read(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                                                std::span<std::uint8_t> buffer, std::uint32_t timeout_ms) = 0;
    // Vendor control transfer of `data` to the device.
    virtual std::error_code vendor_control_write(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                                                 std::span<const std::uint8_t> data, std::uint32_t timeout_ms) = 0;
    virtual std::error_code read_mem(std::uint64_t address, std::span<std::uint8_t> buffer,
                                     std::uint32_t timeout_ms) = 0;
    virtual std::error_code write_mem(std::uint64_t address, std::span<const std::uint8_t> data,
                                      std::uint32_t timeout_ms) = 0;
    // Largest payload of one request, at the device's full width (it may be
    // 64 KiB or more); 0 when the writer cannot tell.
    virtual std::uint64_t max_read_mem() = 0;
    virtual std::uint64_t max_write_mem() = 0;

protected:
    IFirmwareWriter() = default;
    IFirmwareWriter(const IFirmwareWriter&) = default;
    IFirmwareWriter& operator=(const IFirmwareWriter&) = default;
};

} // namespace usbfirmware_update

// The camera access of one firmware upload: memory and vendor requests
// through the device reference, which the upload holds open with
// write-exclusive access. A dry run lets every read through and keeps every
// write from the camera, so a package can be tried without changing it.
#pragma once

#include "libtrel/firmware_writer.h"

#include <memory>

namespace u3vdrv {
class u3v_device_ref;
}

namespace u3vdrv_service {

class write_fwd final : public usbfirmware_update::IFirmwareWriter {
public:
    write_fwd(std::shared_ptr<u3vdrv::u3v_device_ref> device, bool dry_run);

    std::error_code vendor_control_read(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                                        std::span<std::uint8_t> buffer, std::uint32_t timeout_ms) override;
    std::error_code vendor_control_write(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                                         std::span<const std::uint8_t> data, std::uint32_t timeout_ms) override;
    std::error_code read_mem(std::uint64_t address, std::span<std::uint8_t> buffer, std::uint32_t timeout_ms) override;
    std::error_code write_mem(std::uint64_t address, std::span<const std::uint8_t> data,
                              std::uint32_t timeout_ms) override;
    /// The control channel's payload limits at full width; 0 when the device cannot tell.
    std::uint64_t max_read_mem() override;
    std::uint64_t max_write_mem() override;

private:
    std::shared_ptr<u3vdrv::u3v_device_ref> device_;
    bool dry_run_;
};

} // namespace u3vdrv_service

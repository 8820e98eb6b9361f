// Writes upload groups into the camera's EEPROM window, in place, piece by
// piece, each piece checked by the camera's CRC before the next. Needs no
// configuration from the package.
//
// The unlock value is the camera firmware's, not package data; it is a
// constructor parameter so a camera family with another value needs no new
// port.
#pragma once

#include <cstdint>

#include "libtrel/firmware_update/device_port.h"

namespace libtrel::firmware_update {

// The value the camera firmware expects in the EEPROM unlock register
// ("EEUL", least significant byte first).
inline constexpr std::uint32_t default_eeprom_unlock_value = 0x4C554545;

class DevicePortEEPROM : public IDevicePort {
public:
    explicit DevicePortEEPROM(std::string port_name, std::uint32_t unlock_value = default_eeprom_unlock_value);

    port_result upload(Camera& camera, const std::vector<UploadItem>& items,
                       util::progress::IReportProgress& progress) override;

    std::uint32_t unlock_value() const noexcept { return unlock_value_; }

private:
    std::uint32_t unlock_value_;
};

} // namespace libtrel::firmware_update

// A camera as one firmware upload sees it: the host's writer, memory access
// with the limits the writer reported once, and the EEPROM accessor.
//
// Built on the stack of the upload call and used by that thread only; the
// writer is borrowed and must outlive it.
#pragma once

#include "libtrel/eeprom_access.h"
#include "libtrel/firmware_writer.h"
#include "libtrel/gencp_access.h"

namespace libtrel {

class Camera {
public:
    explicit Camera(usbfirmware_update::IFirmwareWriter& writer);
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    usbfirmware_update::IFirmwareWriter& writer() noexcept { return writer_; }
    gencp_access& gencp() noexcept { return gencp_; }
    eeprom_access& eeprom() noexcept { return eeprom_; }

private:
    usbfirmware_update::IFirmwareWriter& writer_;
    gencp_access gencp_;
    eeprom_access eeprom_;
};

} // namespace libtrel

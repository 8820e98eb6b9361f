// The per-upload camera object.
#include "libtrel/camera.h"

namespace libtrel {

Camera::Camera(usbfirmware_update::IFirmwareWriter& writer) : writer_(writer), gencp_(writer), eeprom_(gencp_) {}

} // namespace libtrel

// The states of an upload record that clients poll, and the state an
// upload's final status code puts the record in.
#pragma once

#include <cstdint>

namespace usbfirmware_update {

enum class upload_state : std::uint32_t {
    none = 0, // no upload recorded for the device
    running = 1,
    success = 2,
    error = 3,
    error_unsupported_firmware_package = 4,
    error_model_not_supported_by_package = 5,
    error_writing_to_device = 6,
};

constexpr upload_state upload_state_for_status(std::int32_t code) noexcept {
    switch (code) {
    case 0:
        return upload_state::success;
    case -3:
        return upload_state::error_unsupported_firmware_package;
    case -4:
        return upload_state::error_model_not_supported_by_package;
    case -5:
        return upload_state::error_writing_to_device;
    default:
        return upload_state::error;
    }
}

} // namespace usbfirmware_update

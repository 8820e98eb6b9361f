// What a user needs to choose a firmware package: its firmware version and
// the camera models it serves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace usbfirmware_update {

struct device_type_info {
    std::uint32_t product_id = 0;
    // The model name shown to users.
    std::string description;
    bool operator==(const device_type_info&) const = default;
};

struct package_info {
    std::string family = "trel";
    std::uint32_t firmware_version = 0;
    std::vector<device_type_info> device_types;
};

} // namespace usbfirmware_update

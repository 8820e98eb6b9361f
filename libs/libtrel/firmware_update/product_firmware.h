// The upload plan of one camera model, read from a package: its groups in
// package order, each bound to a camera target and holding the bytes to write.
// It owns every byte that will be written, so the package can be released
// once the plan exists.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "libtrel/firmware_update/device_port.h"
#include "libtrel/firmware_update/upload_item.h"

namespace libtrel::firmware_update {

struct upload_group {
    std::string name;
    // Shared with the package's port map and every group naming the port.
    std::shared_ptr<IDevicePort> port;
    std::vector<UploadItem> items;
    // The version this group installs; never empty.
    std::string version;
    // Device address of the installed version; 0 when the package names none.
    std::uint64_t version_check_register = 0;
    bool defines_device_type = false;
};

struct product_firmware {
    std::uint32_t firmware_version = 0;
    std::uint16_t product_id = 0;
    std::string description;
    std::vector<upload_group> groups;
};

} // namespace libtrel::firmware_update

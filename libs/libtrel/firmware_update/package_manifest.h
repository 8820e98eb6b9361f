// Reads a package's "manifest.xml": the package info a user chooses by, and
// the upload plan for one camera model with the ports it writes through.
//
// The readers return every content problem as an upload_status (code -3 for a
// malformed package, -4 for a model the package does not serve) and throw
// nothing. Whatever the plan names must be there: a File naming a missing or
// empty member, a flash BlockSize of 0 or items beyond the package limits
// are refused while reading, before anything on a camera is touched.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>

#include "libtrel/firmware_update/package_files.h"
#include "libtrel/firmware_update/product_firmware.h"
#include "libtrel/firmware_update/upload_status.h"
#include "libtrel/package_info.h"

namespace pugi {
class xpath_node_set;
}

namespace libtrel::firmware_update {

std::expected<usbfirmware_update::package_info, upload_status> read_package_info(const package_files& files);

std::expected<product_firmware, upload_status> read_package_for_product(const package_files& files,
                                                                        std::int32_t product_id,
                                                                        const package_limits& limits = {});
// The same, taking the members' bytes into the plan instead of copying them
// (the map is consumed), so a plan costs no second copy of the images.
std::expected<product_firmware, upload_status> read_package_for_product(package_files&& files,
                                                                        std::int32_t product_id,
                                                                        const package_limits& limits = {});

using device_port_map = std::map<std::string, std::shared_ptr<IDevicePort>>;

// Ports by name, from the DevicePort elements in document order; the first
// port of a name stays. Fails with the reason text.
std::expected<device_port_map, std::string> create_device_port(const pugi::xpath_node_set& ports);

} // namespace libtrel::firmware_update

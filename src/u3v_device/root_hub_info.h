// How a root hub is described and named: the id and display name of the
// adapter that stands for it, with the name read from sysfs for hubs that are
// not the kernel's own (vendor 0x1D6B).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "u3v_device/adapter_info.h"

namespace u3vdrv {

// The kernel's own root hubs carry this vendor id.
inline constexpr std::uint16_t linux_foundation_vendor_id = 0x1D6B;

adapter_info make_root_hub_info(std::uint8_t bus_number, std::uint16_t vendor_id, std::uint16_t product_id);

// One sysfs attribute of the bus's root hub ("/sys/bus/usb/devices/usb<bus>/<name>"),
// at most 1023 bytes, without the line break the kernel ends it with; empty
// when it cannot be read.
std::string read_root_hub_attribute(std::uint8_t bus_number, std::string_view attribute);

} // namespace u3vdrv

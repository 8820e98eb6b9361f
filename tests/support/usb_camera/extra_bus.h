// A further USB bus on the emulated testbed, next to the cameras' bus 1: a
// root hub of any vendor with its sysfs name attributes (or none at all), and
// plain USB devices that are not cameras. Lets tests see how a host names a
// hub that is not the kernel's own and how it passes over foreign devices.
//
// Lifetime: made after the testbed and destroyed before it; on destruction
// its devices leave the bus and the root hub goes. Every libusb handle on its
// devices must be closed by then. Threads: every member may be called from
// any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "usb_camera/plain_usb_device.h"

namespace usb_camera {

class testbed;
class usbfs_node;

struct root_hub_options {
    uint8_t bus_number = 2;
    uint16_t vendor_id = 0x8086;
    uint16_t product_id = 0x0002;
    std::string manufacturer = "Orv Test Silicon";
    std::string product = "USB Host Controller";
    /// Without a root hub the bus's devices hang on nothing.
    bool with_root_hub = true;
};

class extra_bus {
public:
    extra_bus(testbed& bed, root_hub_options options = {});
    ~extra_bus();
    extra_bus(const extra_bus&) = delete;
    extra_bus& operator=(const extra_bus&) = delete;

    uint8_t bus_number() const { return options_.bus_number; }
    /// Plugs a plain device into the next port; its device address, or 0 when it failed.
    uint8_t add_plain_device(plain_device_options options = {});
    /// The device at this address leaves the bus.
    void unplug(uint8_t address);

private:
    struct plugged;

    testbed& bed_;
    root_hub_options options_;
    std::string hub_path_;
    std::recursive_mutex lock_;
    std::vector<std::unique_ptr<plugged>> devices_;
    uint8_t next_address_ = 2;
    unsigned next_port_ = 1;
};

} // namespace usb_camera

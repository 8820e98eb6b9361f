// One openable USB device below a root hub, found by a discovery pass and
// handed to the adapter of its bus. The pass opened it; the handle is closed
// when the last holder lets go, unless a new device record took it over.
#pragma once

#include <memory>
#include <string>

namespace libusb_wrapper {
class device;
}

namespace u3vdrv {

struct device_candidate {
    // "usb@<bus>.<address> ", trailing blank included: what discovery
    // recognises a device by from pass to pass.
    std::string location;
    std::shared_ptr<libusb_wrapper::device> device;
};

} // namespace u3vdrv

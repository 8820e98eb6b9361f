// The default pipe (endpoint 0) of an emulated USB device: answers the
// standard requests the way a device and the USB core do (status, features
// and halts, descriptors, configuration and interface selection, SuperSpeed
// link settings) and hands class, vendor and the remaining descriptor
// requests to the device model.
//
// Owned by one usbfs node, which owns the endpoints it names; runs under the
// node's lock like the rest of the node.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace usb_camera {

class usb_device_model;
struct setup_packet;

/// The node's endpoints as the default pipe needs them: a halt set or
/// cleared through a request has the same effect as one the device raises.
class endpoint_halts {
public:
    virtual bool endpoint_exists(uint8_t address) const = 0;
    virtual bool endpoint_halted(uint8_t address) const = 0;
    virtual void halt_endpoint(uint8_t address) = 0;
    virtual void clear_endpoint_halt(uint8_t address) = 0;

protected:
    ~endpoint_halts() = default;
};

class control_pipe {
public:
    control_pipe(usb_device_model& model, endpoint_halts& endpoints, uint8_t interface_count)
        : model_(model), endpoints_(endpoints), interface_count_(interface_count) {}

    /// Runs one request; no value means the device stalls it. `out_data` is
    /// the data stage of a host-to-device request.
    std::optional<std::vector<uint8_t>> handle(const setup_packet& setup, std::span<const uint8_t> out_data);

private:
    usb_device_model& model_;
    endpoint_halts& endpoints_;
    uint8_t interface_count_;
};

} // namespace usb_camera

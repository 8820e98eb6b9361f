// The device side behind an emulated usbfs node: what a USB device's firmware
// decides (descriptors, control requests, what to do with OUT data). The node
// handles the USB mechanics (URBs, claims, halts) and calls into this.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "usb_camera/descriptors.h"

namespace usb_camera {

struct setup_packet {
    uint8_t request_type;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint16_t length;
};

class usb_device_model {
public:
    virtual ~usb_device_model() = default;

    virtual const descriptor_set& descriptors() const = 0;
    /// A default-pipe request the node does not answer itself (descriptors other than
    /// the device's, class and vendor requests). The IN data, or no value to stall.
    virtual std::optional<std::vector<uint8_t>> control_request(const setup_packet& setup,
                                                                std::span<const uint8_t> out_data) = 0;
    /// A default-pipe request the device never answers: its URB stays
    /// pending until the host discards it (a timed-out control transfer).
    virtual bool leaves_unanswered(const setup_packet&) { return false; }
    /// A bulk request the host discards on this endpoint stays pending, as
    /// with a host controller that does not give cancelled requests back: only
    /// the release of its interface, the file's close or the device's removal
    /// ends it.
    virtual bool keeps_discarded(uint8_t /*endpoint*/) { return false; }
    /// A bulk request still pending on this endpoint when the host releases
    /// its interface stays pending, as with a host that is slow to end them:
    /// only the file's close or the device's removal ends it.
    virtual bool keeps_released(uint8_t /*endpoint*/) { return false; }
    /// A completed bulk OUT transfer; false refuses it with a stall.
    virtual bool bulk_out(uint8_t endpoint, std::span<const uint8_t> data) = 0;
    /// The host halted or cleared an endpoint (or reset the device): the device
    /// drops what it had queued there and resynchronises.
    virtual void endpoint_reset(uint8_t endpoint) = 0;
};

} // namespace usb_camera

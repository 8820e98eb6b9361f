// Standard requests on the default pipe of an emulated device, as USB 3.x
// chapter 9 has a device answer them; what is not standard goes to the model.
#include "usb_camera/control_pipe.h"

#include <linux/usb/ch9.h>

#include "usb_camera/usb_device_model.h"

namespace usb_camera {

// Decides who answers a request on endpoint 0 and with what. Class and vendor requests go to the
// model untouched; standard ones are answered here, with endpoint status and halts going through
// endpoints_ and the device and configuration descriptors coming from the model. An empty vector
// means success without data, while nullopt is a stall, so the two must not be swapped. No
// configuration or alternate setting is stored, as there is only one of each to select.
std::optional<std::vector<uint8_t>> control_pipe::handle(const setup_packet& setup,
                                                         std::span<const uint8_t> out_data)
{
    if ((setup.request_type & USB_TYPE_MASK) != USB_TYPE_STANDARD) {
        return model_.control_request(setup, out_data);
    }
    const uint8_t recipient = setup.request_type & USB_RECIP_MASK;
    // For an endpoint recipient the low byte of wIndex is the address including its direction bit,
    // so 0x81 and 0x01 are different endpoints.
    const auto endpoint = static_cast<uint8_t>(setup.index);
    const bool endpoint_exists = recipient == USB_RECIP_ENDPOINT && endpoints_.endpoint_exists(endpoint);
    const bool interface_exists = (setup.index & 0xFF) < interface_count_;
    switch (setup.request) {
    case USB_REQ_GET_STATUS:
        if (recipient == USB_RECIP_ENDPOINT) {
            if (!endpoint_exists) {
                return std::nullopt;
            }
            // Status is two bytes, low byte first, with bit 0 telling whether the endpoint is
            // halted.
            return std::vector<uint8_t>{static_cast<uint8_t>(endpoints_.endpoint_halted(endpoint) ? 1 : 0), 0};
        }
        if (recipient == USB_RECIP_INTERFACE && !interface_exists) {
            return std::nullopt;
        }
        return std::vector<uint8_t>{0, 0};
    case USB_REQ_CLEAR_FEATURE:
    case USB_REQ_SET_FEATURE:
        if (recipient == USB_RECIP_ENDPOINT) {
            if (!endpoint_exists || setup.value != USB_ENDPOINT_HALT) {
                return std::nullopt;
            }
            if (setup.request == USB_REQ_SET_FEATURE) {
                endpoints_.halt_endpoint(endpoint);
            } else {
                endpoints_.clear_endpoint_halt(endpoint);
            }
            return std::vector<uint8_t>{};
        }
        if (recipient == USB_RECIP_INTERFACE && !interface_exists) {
            return std::nullopt;
        }
        return std::vector<uint8_t>{};  // U1/U2 enables, function suspend: accepted
    case USB_REQ_GET_DESCRIPTOR: {
        // wValue carries the descriptor type in its high byte and the index in its low byte:
        // 0x0200 asks for configuration 0.
        const uint8_t type = static_cast<uint8_t>(setup.value >> 8);
        const uint8_t index = static_cast<uint8_t>(setup.value);
        if (type == USB_DT_DEVICE && index == 0) {
            return model_.descriptors().device;
        }
        if (type == USB_DT_CONFIG && index == 0) {
            return model_.descriptors().configuration;
        }
        if (type == USB_DT_DEVICE_QUALIFIER || type == USB_DT_OTHER_SPEED_CONFIG) {
            return std::nullopt;  // a device running at SuperSpeed has none
        }
        return model_.control_request(setup, out_data);
    }
    case USB_REQ_GET_CONFIGURATION:
        // Matches the configuration value 1 that make_camera_descriptors writes.
        return std::vector<uint8_t>{1};
    case USB_REQ_SET_CONFIGURATION:
        if (setup.value != 1) {
            return std::nullopt;
        }
        return std::vector<uint8_t>{};
    case USB_REQ_GET_INTERFACE:
        if (!interface_exists) {
            return std::nullopt;
        }
        return std::vector<uint8_t>{0};
    case USB_REQ_SET_INTERFACE:
        // The camera's interfaces are described with alternate setting 0 alone, so another value
        // stalls.
        if (!interface_exists || setup.value != 0) {
            return std::nullopt;
        }
        return std::vector<uint8_t>{};
    case USB_REQ_SET_SEL:
    case USB_REQ_SET_ISOCH_DELAY:
        // Acknowledged without effect, since these link timing values change nothing in the
        // emulation here.
        return std::vector<uint8_t>{};
    default:
        return std::nullopt;
    }
}

} // namespace usb_camera

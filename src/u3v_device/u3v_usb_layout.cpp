// Finding the USB3 Vision interfaces and endpoints in a configuration.
#include "u3v_device/u3v_usb_layout.h"

#include <libusb.h>

#include <span>

#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"
#include "u3v_device/log_channel.h"

namespace u3vdrv::impl {

namespace {

namespace level = gds_helper::log::level;

// Finds the control, event and stream interfaces of a configuration by class, subclass and
// protocol, and collects their numbers and endpoint addresses into one layout. Control and stream
// are required, and a missing or unusable one ends the search with an error; the event interface
// is optional. Endpoint counts are checked before an endpoint is indexed, and the layout is filled
// only after the required interfaces have passed, so a failure never hands out a partial result.
std::unexpected<std::error_code> not_supported()
{
    return std::unexpected(std::make_error_code(std::errc::operation_not_supported));
}

// The first alternate setting of the first interface of a USB3 Vision function with this protocol.
const libusb_interface_descriptor* find_interface(const libusb_config_descriptor& config, std::uint8_t protocol)
{
    if (config.interface == nullptr)
        return nullptr;
    for (int i = 0; i < config.bNumInterfaces; ++i) {
        const libusb_interface& candidate = config.interface[i];
        // An interface without settings is passed over rather than ending the search, so a later
        // match is still found.
        if (candidate.num_altsetting < 1 || candidate.altsetting == nullptr)
            continue;
        const libusb_interface_descriptor& setting = candidate.altsetting[0];
        if (setting.bInterfaceClass == u3v_usb_layout::interface_class &&
            setting.bInterfaceSubClass == u3v_usb_layout::interface_subclass &&
            setting.bInterfaceProtocol == protocol)
            return &setting;
    }
    return nullptr;
}

int endpoint_count(const libusb_interface_descriptor& setting)
{
    // A null endpoint array counts as zero whatever bNumEndpoints says, so a caller that checks
    // the count has checked the pointer too.
    return setting.endpoint == nullptr ? 0 : setting.bNumEndpoints;
}

bool is_in(const libusb_endpoint_descriptor& endpoint)
{
    // The top bit of the address gives the direction: 0x81 is IN, 0x01 is OUT.
    return (endpoint.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0;
}

} // namespace

std::expected<u3v_usb_layout, std::error_code> u3v_usb_layout::find(const libusb_config_descriptor& config)
{
    const libusb_interface_descriptor* control = find_interface(config, control_protocol);
    if (control == nullptr) {
        GDS_LOG_LIMITED(level::error, log_channel, "Failed to fetch U3V control usb-interface.");
        return not_supported();
    }
    const libusb_interface_descriptor* event = find_interface(config, event_protocol);
    // No return here: the pointer stays null and the layout is built without events.
    if (event == nullptr)
        GDS_LOG_LIMITED(level::warn, log_channel, "Failed to fetch U3V event usb-interface.");
    const libusb_interface_descriptor* stream = find_interface(config, stream_protocol);
    if (stream == nullptr) {
        GDS_LOG_LIMITED(level::error, log_channel, "Failed to fetch U3V stream usb-interface.");
        return not_supported();
    }
    // Must come before endpoint[0] and endpoint[1] are read below.
    if (const int count = endpoint_count(*control); count < 2) {
        GDS_LOG_LIMITED(level::error, log_channel,
                        "U3V control interface has only {} endpoints. Expected at least 2.", count);
        return not_supported();
    }
    if (const int count = endpoint_count(*stream); count < 1) {
        GDS_LOG_LIMITED(level::error, log_channel,
                        "U3V stream interface has only {} endpoints. Expected at least 1.", count);
        return not_supported();
    }
    const libusb_endpoint_descriptor& first = control->endpoint[0];
    const libusb_endpoint_descriptor& second = control->endpoint[1];
    // This check and the next leave exactly one IN and one OUT endpoint, so testing the first
    // alone settles both roles later.
    if (is_in(first) && is_in(second)) {
        GDS_LOG_LIMITED(level::error, log_channel, "U3V control interface, failed to find OUT control endpoint.");
        return not_supported();
    }
    if (!is_in(first) && !is_in(second)) {
        GDS_LOG_LIMITED(level::error, log_channel, "U3V control interface, failed to find IN control endpoint.");
        return not_supported();
    }

    u3v_usb_layout layout;
    layout.control_interface = control->bInterfaceNumber;
    // The order in the descriptor does not matter: with 0x02 first and 0x81 second, IN becomes
    // 0x81 and OUT 0x02.
    layout.control_in_endpoint = is_in(first) ? first.bEndpointAddress : second.bEndpointAddress;
    layout.control_out_endpoint = is_in(first) ? second.bEndpointAddress : first.bEndpointAddress;
    // Clearing the pointer makes an event interface without endpoints look like a missing one, so
    // the block below is skipped and has_event_interface stays false.
    if (event != nullptr && endpoint_count(*event) < 1) {
        GDS_LOG_LIMITED(level::warn, log_channel, "U3V event interface has no endpoint; going on without events.");
        event = nullptr;
    }
    if (event != nullptr) {
        layout.has_event_interface = true;
        layout.event_interface = event->bInterfaceNumber;
        layout.event_endpoint = event->endpoint[0].bEndpointAddress;
    }
    layout.stream_interface = stream->bInterfaceNumber;
    layout.stream_endpoint = stream->endpoint[0].bEndpointAddress;
    // extra_length is a signed int, so it is tested before the cast: a negative value would become
    // a huge span size. Without extra bytes device_info keeps its defaults and the search still
    // succeeds.
    if (control->extra != nullptr && control->extra_length > 0)
        layout.device_info = u3v_device_info_descriptor::parse(
            std::span<const std::uint8_t>(control->extra, static_cast<std::size_t>(control->extra_length)));
    return layout;
}

} // namespace u3vdrv::impl

// Opening a USB3 Vision camera through libusb and its USB operations.
#include "u3v_device/libusb_u3v_device.h"

#include <libusb.h>

#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"
#include "gds_helper/error_code_format.h"
#include "u3v_device/event_channel_libusb.h"
#include "u3v_device/libusb_control_channel.h"
#include "u3v_device/log_channel.h"

namespace u3vdrv::impl::libusb {

namespace {

namespace level = gds_helper::log::level;

// Opens a camera from its USB descriptors and provides the USB side of its channels. open reads
// the active configuration, finds the interfaces and endpoints in it and collects the names before
// it builds the object, so a failure leaves no half-made device. The stored layout then supplies
// the interface and endpoint numbers for the control, event and stream channels. The control and
// event channels are created on the one usb_device_ held here, which ties their life to this
// object.
constexpr std::uint8_t request_type_vendor_in = 0xC0;
constexpr std::uint8_t request_type_vendor_out = 0x40;
// Host to device, standard request, endpoint as recipient: the index field of such a request
// carries the endpoint address.
constexpr std::uint8_t request_type_endpoint_out = 0x02;
constexpr std::uint8_t request_set_feature = 0x03;
constexpr std::uint16_t feature_endpoint_halt = 0;

// The text at the descriptor's index when it reads and is not empty, else
// the USB string, else "<Empty>".
std::string identity_string(libusb_wrapper::device& usb_device, std::uint8_t u3v_index,
                            libusb_wrapper::expected<std::string> (libusb_wrapper::device::*usb_string)())
{
    // Index 0 means "no string" in USB descriptors, so there is nothing to read.
    if (u3v_index != 0) {
        if (auto text = usb_device.string_descriptor(u3v_index); text && !text->empty())
            return std::move(*text);
    }
    // Only a failed read moves on to missing_string; a string that reads as empty is returned as
    // it is.
    if (auto text = (usb_device.*usb_string)())
        return std::move(*text);
    return libusb_u3v_device::missing_string;
}

std::error_code result_code(const libusb_wrapper::expected<std::size_t>& result)
{
    // Drops the byte count: a transfer that moved fewer bytes than asked for still counts as
    // success.
    return result ? std::error_code() : result.error();
}

} // namespace

u3v_device_base::expected<std::shared_ptr<libusb_u3v_device>> libusb_u3v_device::open(libusb_wrapper::device usb_device)
{
    const auto config = usb_device.usb_device().active_config_descriptor();
    if (!config)
        return std::unexpected(config.error());
    const auto layout = u3v_usb_layout::find(**config);
    if (!layout)
        return std::unexpected(layout.error());
    // A reference into layout, which stays alive until the end of the function.
    const u3v_device_info_descriptor& info = layout->device_info;
    identity names;
    // The three strings must be read before usb_device is moved into the new object below.
    names.model_name = identity_string(usb_device, info.iModelName, &libusb_wrapper::device::product);
    names.vendor_name = identity_string(usb_device, info.iVendorName, &libusb_wrapper::device::manufacturer);
    names.serial_number = identity_string(usb_device, info.iSerialNumber, &libusb_wrapper::device::serial_number);
    return std::make_shared<libusb_u3v_device>(std::move(usb_device), *layout, std::move(names));
}

u3v_device_base::expected<std::shared_ptr<libusb_u3v_device>>
libusb_u3v_device::open(const libusb_wrapper::usb_device_ptr& usb_device)
{
    auto opened = usb_device.open();
    if (!opened)
        return std::unexpected(opened.error());
    // Ownership of the opened device moves on, so a failure in the other overload also gives it
    // up.
    return open(std::move(*opened));
}

// The base class is initialized before the members, so the ids are read from the parameter while
// it is still intact. The base arguments must not use usb_device_, which does not exist yet at
// that point.
libusb_u3v_device::libusb_u3v_device(libusb_wrapper::device usb_device, const u3v_usb_layout& layout, identity names)
    : u3v_device_base(layout.device_info, usb_device.usb_device().vendor_id(), usb_device.usb_device().product_id(),
                      std::move(names.vendor_name), std::move(names.model_name), std::move(names.serial_number)),
      usb_device_(std::move(usb_device)),
      layout_(layout)
{
}

// Closing cannot be left to the base destructor: by the time it runs, usb_device_ is already
// destroyed.
libusb_u3v_device::~libusb_u3v_device()
{
    // The channels borrow the USB device: they go first.
    close_channels();
}

std::string libusb_u3v_device::get_usb_location_name() const
{
    return usb_device_.usb_device().location_text();
}

std::string libusb_u3v_device::get_usb_node_path() const
{
    return usb_device_.usb_device().node_path();
}

std::error_code libusb_u3v_device::vendor_control_read(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                                                       std::span<std::uint8_t> buffer, unsigned timeout_ms)
{
    // The caller learns only success or error, not how many bytes of buffer were filled.
    return result_code(usb_device_.control_transfer(request_type_vendor_in, request, value, index, buffer, timeout_ms));
}

std::error_code libusb_u3v_device::vendor_control_write(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                                                        std::span<const std::uint8_t> buffer, unsigned timeout_ms)
{
    return result_code(
        usb_device_.control_transfer_out(request_type_vendor_out, request, value, index, buffer, timeout_ms));
}

std::error_code libusb_u3v_device::reset_device()
{
    // Closes nothing first: channels that borrow usb_device_ stay open across the reset.
    return usb_device_.reset();
}

u3v_device_base::expected<std::shared_ptr<control_channel_base>> libusb_u3v_device::create_u3v_control_channel_()
{
    auto channel = create_u3v_control_channel_sync(get_log_id(), usb_device_, layout_.control_interface,
                                                   layout_.control_out_endpoint, layout_.control_in_endpoint);
    if (!channel) {
        GDS_LOG_LIMITED(level::error, log_channel, "{} Failed to claim U3V control interface.", get_log_id());
        return std::unexpected(channel.error());
    }
    // Runs after the claim, because the endpoints belong to the claimed interface, and before the
    // channel is handed out, so no request is under way while the endpoints are halted.
    reset_control_endpoints();
    return std::shared_ptr<control_channel_base>(std::move(*channel));
}

// Halting and clearing both endpoints resets their data toggles and drops
// whatever an earlier user left in them; failures only cost that.
void libusb_u3v_device::reset_control_endpoints()
{
    // SET_FEATURE with the endpoint-halt feature makes the endpoint stall. The request has no data
    // stage, hence the empty span.
    const auto halt = [this](std::uint8_t endpoint) {
        return result_code(usb_device_.control_transfer_out(request_type_endpoint_out, request_set_feature,
                                                            feature_endpoint_halt, endpoint, {},
                                                            endpoint_reset_timeout_ms));
    };
    const std::uint8_t out = layout_.control_out_endpoint;
    const std::uint8_t in = layout_.control_in_endpoint;
    // Each step only logs its failure and the next still runs. The clears have to follow the
    // halts, since an endpoint left halted would stall every later transfer.
    if (const auto failed = halt(out))
        GDS_LOG_LIMITED(level::warn, log_channel, "{} Failed to halt OUT endpoint 0x{:x} due to {}.", get_log_id(), out,
                        failed.message());
    if (const auto failed = halt(in))
        GDS_LOG_LIMITED(level::warn, log_channel, "{} Failed to halt endpoint 0x{:x} due to {}.", get_log_id(), in,
                        failed.message());
    // Goes through clear_halt and not a raw control request, because a raw request would reset the
    // toggle only in the camera and leave the host's side as it was.
    if (const auto failed = usb_device_.clear_halt(out))
        GDS_LOG_LIMITED(level::warn, log_channel,
                        "{} Failed to clear-halt OUT endpoint 0x{:x} due to {}.", get_log_id(), out,
                        failed.message());
    if (const auto failed = usb_device_.clear_halt(in))
        GDS_LOG_LIMITED(level::warn, log_channel,
                        "{} Failed to clear-halt IN endpoint 0x{:x} due to {}.", get_log_id(), in,
                        failed.message());
}

u3v_device_base::expected<std::shared_ptr<event_channel_base>>
libusb_u3v_device::create_event_channel_(event_callback callback)
{
    // The event interface is optional in the layout. Its absence gets an error code of its own,
    // operation_not_supported, returned before any claim is tried.
    if (!layout_.has_event_interface) {
        GDS_LOG_LIMITED(level::warn, log_channel, "Failed to create U3V event channel due to ev-itf-number == 0.");
        return std::unexpected(std::make_error_code(std::errc::operation_not_supported));
    }
    // eirm_address() is evaluated here, so the channel gets the address as it is at creation.
    return create_event_channel(*this, eirm_address(), std::move(callback), usb_device_, layout_.event_interface,
                                layout_.event_endpoint);
}

u3v_device_base::expected<std::string> libusb_u3v_device::get_string_descriptor(std::uint8_t index)
{
    return usb_device_.string_descriptor(index);
}

std::optional<stream_interface_info> libusb_u3v_device::get_stream_interface_info(std::uint32_t stream_channel) const
{
    // The layout holds one stream interface, so only channel 0 has an answer; channel 1 and above
    // give nullopt.
    if (stream_channel != 0)
        return std::nullopt;
    return stream_interface_info{layout_.stream_interface, layout_.stream_endpoint, {}};
}

} // namespace u3vdrv::impl::libusb

// The device reference of a USB3 Vision camera: identity captured at
// creation, the refreshed device-list record, the reset and the lost state.
#include "u3v_device/u3v_device_ref.h"

#include <fmt/format.h>

#include "gds_helper/log/log.h"
#include "gds_service/device_property_block.h"
#include "gds_service/genicam_cache_dir.h"
#include "u3v_device/genicam_file_fetch.h"
#include "u3v_device/u3v_device_base.h"
#include "u3v_device/u3v_package_id.h"
#include "u3v_device/u3vdrv_error_category.h"

namespace u3vdrv {

namespace {

constexpr std::string_view property_block_prefix = "u3v-device";

std::string value_or_empty(impl::u3v_device_base::expected<std::string> text)
{
    return text ? std::move(*text) : std::string();
}

std::string make_display_name(const gds_ipc_interface::device_info& info, const std::string& user_defined_name)
{
    if (user_defined_name.empty())
        return fmt::format("{} {}", info.vendor_name, info.model_name);
    return fmt::format("{} {} [{}]", info.vendor_name, info.model_name, user_defined_name);
}

} // namespace

u3v_device_ref::expected<std::shared_ptr<u3v_device_ref>>
u3v_device_ref::create(std::shared_ptr<impl::u3v_device_base> device)
{
    if (!device)
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    gds_ipc_interface::device_info info;
    info.id = device->display_name();
    info.model_name = device->model_name();
    info.vendor_name = device->vendor_name();
    info.tl_type = "U3V";
    info.serial_number = device->serial_number();
    info.device_version = value_or_empty(device->read_device_version());
    info.user_defined_name = value_or_empty(device->read_user_defined_name_descriptor());
    info.manufacturer_info = value_or_empty(device->read_manufacturer_info());
    info.family_name = value_or_empty(device->read_family_name());
    info.display_name = make_display_name(info, info.user_defined_name);
    info.availability = gds_ipc_interface::device_available;
    // Without its property block the camera's software features have nowhere
    // to live: no device reference then.
    auto block = gds_service::device_property_block::create(package_id, property_block_prefix);
    if (!block) {
        GDS_LOG(gds_helper::log::level::error, gds_helper::log::channel::def,
                "{}: failed to create the device property block: {}", info.id, block.error().message());
        return std::unexpected(block.error());
    }
    auto reference = std::make_shared<u3v_device_ref>(std::move(device), std::move(info), std::move(*block));
    GDS_LOG(gds_helper::log::level::trace, gds_helper::log::channel::def, "{} created.", reference->get_log_id());
    return reference;
}

u3v_device_ref::u3v_device_ref(std::shared_ptr<impl::u3v_device_base> device, gds_ipc_interface::device_info identity,
                               std::unique_ptr<gds_service::device_property_block> block)
    : device_ref_base(identity.id, std::move(block)), device_(std::move(device)), info_(std::move(identity)),
      user_defined_name_(info_.user_defined_name)
{
}

std::error_code u3v_device_ref::set_actual_device_mode(gds_service::access_mode mode)
{
    using gds_service::access_mode;
    if (!device_)
        return mode == access_mode::none ? std::error_code() : make_error_code(u3vdrv_errc::device_not_open);
    if (mode == access_mode::none) {
        device_->close_channels();
        reopen_needed_ = false;
        return {};
    }
    if (mode < access_mode_locked() && device_->channels_open() && !reopen_needed_)
        return {};
    if (const std::error_code error = device_->claim([this](const u3v_event_entry& event) { forward_event(event); })) {
        reopen_needed_ = true;
        GDS_LOG(gds_helper::log::level::warn, gds_helper::log::channel::def, "{} Failed to open the camera: {}",
                get_log_id(), error.message());
        return error;
    }
    reopen_needed_ = false;
    device_->set_control_channel_timeout(link_command_timeout_us_.load() / 1000);
    return {};
}

void u3v_device_ref::forward_event(const u3v_event_entry& event)
{
    gds_ipc_interface::device_event_entry entry;
    entry.event_id = event.event_id;
    entry.timestamp = event.timestamp;
    entry.data.assign(event.packet.begin(), event.packet.end());
    notify_device_event(entry);
}

std::error_code u3v_device_ref::set_link_command_timeout(std::int64_t microseconds)
{
    // Below a millisecond the channel's timeout would be 0 and every command
    // of every client would fail at once.
    if (microseconds < 1000)
        return std::make_error_code(std::errc::invalid_argument);
    std::lock_guard lock(mutex_);
    link_command_timeout_us_.store(microseconds);
    if (device_ && device_->channels_open())
        device_->set_control_channel_timeout(microseconds / 1000);
    return {};
}

u3v_device_ref::expected<std::size_t> u3v_device_ref::read_mem(std::uint64_t address,
                                                             std::span<std::uint8_t> destination,
                                                             mem_access_flags flags, std::int64_t timeout_ms)
{
    auto device = get_open_device();
    if (!device)
        return std::unexpected(device.error());
    return (*device)->read_mem(address, destination, flags, timeout_ms);
}

u3v_device_ref::expected<std::size_t> u3v_device_ref::write_mem(std::uint64_t address,
                                                              std::span<const std::uint8_t> data,
                                                              mem_access_flags flags, std::int64_t timeout_ms)
{
    auto device = get_open_device();
    if (!device)
        return std::unexpected(device.error());
    return (*device)->write_mem(address, data, flags, timeout_ms);
}

gds_ipc_interface::stream_channel_setup_info u3v_device_ref::get_stream_channel_setup_info(
    std::uint32_t channel) const
{
    gds_ipc_interface::stream_channel_setup_info info;
    auto device = get_open_device();
    if (!device)
        return info;
    const auto setup = (*device)->get_stream_channel_setup_info(channel);
    if (!setup)
        return info;
    info.product_id = (*device)->product_id();
    info.vendor_id = (*device)->vendor_id();
    info.serial_number = info_.serial_number;
    info.stream_interface = setup->interface_number;
    info.stream_endpoint = setup->endpoint_address;
    info.sirm_address = setup->sirm_address;
    return info;
}

u3v_device_ref::~u3v_device_ref()
{
    // The event channel calls into this object: it stops before the object goes.
    if (device_ && device_->channels_open())
        device_->close_channels();
}

std::string_view u3v_device_ref::get_log_id() const
{
    return device_ ? device_->get_log_id() : std::string_view();
}

std::string u3v_device_ref::get_usb_location_name() const
{
    return device_ ? device_->get_usb_location_name() : std::string();
}

gds_ipc_interface::device_info u3v_device_ref::get_device_info() const
{
    gds_ipc_interface::device_info info = info_;
    std::lock_guard lock(mutex_);
    // While a client has the camera open its name may have changed; ask it.
    if (device_ && device_->channels_open()) {
        auto name = device_->read_user_defined_name();
        user_defined_name_ = name ? std::move(*name) : std::string();
    }
    info.user_defined_name = user_defined_name_;
    info.display_name = make_display_name(info, user_defined_name_);
    info.availability = gds_ipc_interface::device_available;
    info.access_mode = static_cast<std::uint32_t>(access_mode_locked());
    return info;
}

std::error_code u3v_device_ref::reset_device()
{
    auto device = get_open_device();
    if (!device)
        return device.error();
    return (*device)->reset_device();
}

u3v_device_ref::expected<std::shared_ptr<impl::u3v_device_base>> u3v_device_ref::get_open_device() const
{
    std::lock_guard lock(mutex_);
    if (is_device_lost_locked())
        return std::unexpected(make_error_code(u3vdrv_errc::device_lost));
    if (!device_)
        return std::unexpected(make_error_code(u3vdrv_errc::device_not_open));
    return device_;
}

u3v_device_ref::expected<std::vector<std::byte>>
u3v_device_ref::fetch_Genicam_blob(u3v_device_interface& device, const impl::manifest_entry& entry,
                                   std::uint64_t index) const
{
    return fetch_Genicam_blob(device, entry, index, gds_service::service_genicam_cache());
}

u3v_device_ref::expected<std::vector<std::byte>>
u3v_device_ref::fetch_Genicam_blob(u3v_device_interface& device, const impl::manifest_entry& entry,
                                   std::uint64_t index, const gds_service::genicam_document_cache& cache) const
{
    return fetch_genicam_file(device, entry, index, info_.model_name, cache);
}

} // namespace u3vdrv

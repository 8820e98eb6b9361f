// The device reference of a USB3 Vision camera: identity captured at
// creation, the refreshed device-list record, the reset and the lost state.
#include "u3v_device/u3v_device_ref.h"

#include <fmt/format.h>

#include "gds_helper/log/log.h"
#include "gds_service/genicam_cache_dir.h"
#include "u3v_device/genicam_file_fetch.h"
#include "u3v_device/u3v_device_base.h"
#include "u3v_device/u3vdrv_error_category.h"

namespace u3vdrv {

namespace {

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
    auto reference = std::make_shared<u3v_device_ref>(std::move(device), std::move(info));
    GDS_LOG(gds_helper::log::level::trace, gds_helper::log::channel::def, "{} created.", reference->get_log_id());
    return reference;
}

u3v_device_ref::u3v_device_ref(std::shared_ptr<impl::u3v_device_base> device, gds_ipc_interface::device_info identity)
    : device_(std::move(device)), info_(std::move(identity)), user_defined_name_(info_.user_defined_name)
{
}

u3v_device_ref::~u3v_device_ref() = default;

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

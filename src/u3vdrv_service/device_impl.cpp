// The USB3 Vision device object: access, memory forwarding, loss and events,
// and the property block's hand-over.
#include "u3vdrv_service/device_impl.h"

#include "gds_service/access_mode.h"
#include "gds_service/device_property_block.h"
#include "ipc_rpc/rpc_connection_client.h"
#include "u3v_device/mem_access_flags.h"
#include "u3v_device/u3v_device_ref.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace u3vdrv_service {

namespace {

std::uint64_t listener_key(const device_impl* object)
{
    return reinterpret_cast<std::uintptr_t>(object);
}

std::error_code not_supported()
{
    return std::make_error_code(std::errc::operation_not_supported);
}

std::int64_t timeout_ms(std::uint64_t timeout)
{
    return static_cast<std::int64_t>(std::min<std::uint64_t>(timeout, std::numeric_limits<std::int64_t>::max()));
}

} // namespace

device_impl::device_impl(gds_service::notification_id_container lost_id,
                         gds_service::notification_id_container event_id,
                         std::shared_ptr<u3vdrv::u3v_device_ref> device, std::weak_ptr<interface_impl> opened_by)
    : device_base(std::move(lost_id), std::move(event_id)), device_(std::move(device)),
      opened_by_(std::move(opened_by))
{
    device_->device_lost_listeners().add(listener_key(this), [this] { this->lost_id().raise(); });
    device_->device_event_listeners().add(
        listener_key(this), [this](const gds_ipc_interface::device_event_entry& entry) { push_device_event(entry); });
}

device_impl::~device_impl()
{
    device_->device_lost_listeners().remove(listener_key(this));
    device_->device_event_listeners().remove(listener_key(this));
    device_->set_mode(token(), gds_service::access_mode::none); // refused after a loss: nothing to give up then
}

std::error_code device_impl::set_access_mode(std::uint32_t mode)
{
    using gds_service::access_mode;
    if (mode < static_cast<std::uint32_t>(access_mode::read) ||
        mode > static_cast<std::uint32_t>(access_mode::write_exclusive))
        return std::make_error_code(std::errc::invalid_argument);
    return device_->set_mode(token(), static_cast<access_mode>(mode));
}

std::error_code device_impl::hand_property_block(ipc_rpc::rpc_connection_client& connection)
{
    const gds_service::device_property_block* block = device_->property_block();
    if (block == nullptr)
        return {};
    const auto handed = connection.hand_over_object(block->descriptor());
    if (!handed)
        return handed.error();
    property_block_token_ = std::to_string(*handed);
    return {};
}

std::expected<std::vector<gds_ipc_interface::device_genicam_url_info>, std::error_code> device_impl::
    get_url_info_list()
{
    return std::unexpected(not_supported());
}

gds_ipc_interface::device_service_info device_impl::get_device_service_info()
{
    gds_ipc_interface::device_service_info info = device_base::get_device_service_info();
    info.property_block_name = property_block_token_;
    return info;
}

std::expected<std::vector<std::byte>, std::error_code> device_impl::get_remote_device_original_genicam(std::uint64_t)
{
    return std::unexpected(not_supported());
}

std::expected<std::vector<std::byte>, std::error_code> device_impl::read_mem(std::uint64_t address,
                                                                             std::uint64_t length,
                                                                             std::uint32_t flags,
                                                                             std::uint64_t timeout)
{
    if (length > max_read_length)
        return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
    std::vector<std::byte> data(static_cast<std::size_t>(length));
    const auto read = device_->read_mem(
        address, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(data.data()), data.size()),
        static_cast<u3vdrv::mem_access_flags>(flags), timeout_ms(timeout));
    if (!read)
        return std::unexpected(read.error());
    data.resize(std::min(*read, data.size()));
    return data;
}

std::expected<std::uint64_t, std::error_code> device_impl::write_mem(std::uint64_t address,
                                                                     std::span<const std::byte> data,
                                                                     std::uint32_t flags, std::uint64_t timeout)
{
    // A reader must not change the camera under the clients that control it.
    if (device_->get_client_mode(token()) < gds_service::access_mode::write)
        return std::unexpected(std::make_error_code(std::errc::permission_denied));
    const auto written = device_->write_mem(
        address, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()),
        static_cast<u3vdrv::mem_access_flags>(flags), timeout_ms(timeout));
    if (!written)
        return std::unexpected(written.error());
    return *written;
}

std::expected<std::shared_ptr<gds_ipc_interface::stream_channel_service>, std::error_code> device_impl::
    acquire_stream_channel()
{
    return std::unexpected(not_supported());
}

gds_ipc_interface::stream_channel_setup_info device_impl::get_stream_channel_setup_info(std::uint32_t channel_index)
{
    return device_->get_stream_channel_setup_info(channel_index);
}

std::expected<std::uint64_t, std::error_code> device_impl::get_stream_channel_payload_size(std::uint32_t)
{
    return std::unexpected(not_supported());
}

std::expected<std::string, std::error_code> device_impl::get_DeviceUserID()
{
    return std::unexpected(not_supported());
}

std::error_code device_impl::set_DeviceUserID(std::string_view)
{
    return not_supported();
}

void device_impl::send_write_auto_values_cmd() {}

} // namespace u3vdrv_service

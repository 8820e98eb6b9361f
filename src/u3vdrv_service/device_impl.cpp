// The USB3 Vision device object: access, memory forwarding, loss and events,
// and the property block's hand-over.
#include "u3vdrv_service/device_impl.h"

#include "gds_service/access_mode.h"
#include "gds_service/camera_register_gprop.h"
#include "gds_service/property_block_holds.h"
#include "ipc_rpc/resource_limits.h"
#include "ipc_rpc/rpc_connection_client.h"
#include "u3v_device/mem_access_flags.h"
#include "u3v_device/u3v_device_ref.h"
#include "u3vdrv_service/link_command_features.h"
#include "u3vdrv_service/stream_channel_holder.h"
#include "u3vdrv_service/stream_channel_impl.h"
#include "gds_service/service_instance.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

namespace u3vdrv_service {

namespace {

std::uint64_t listener_key(const device_impl* object)
{
    return reinterpret_cast<std::uintptr_t>(object);
}

// The length of the camera's user-defined name register.
constexpr std::uint64_t user_id_length = 64;

// A client chooses how long its camera access may wait, the timeout of the
// call or (without use_timeout) its own LinkCommandTimeout, which it may set
// to much longer; a call that waits holds an executor thread every client
// shares, so either is capped, and the access always takes the capped value
// as its own.
struct client_access {
    std::uint32_t flags;
    std::uint64_t timeout_ms;
};

client_access capped_access(std::uint32_t flags, std::uint64_t requested_ms, std::int64_t link_timeout_us)
{
    const auto own = static_cast<std::uint32_t>(u3vdrv::mem_access_flags::use_timeout);
    const std::uint64_t wanted_ms =
        (flags & own) != 0 ? requested_ms : static_cast<std::uint64_t>(std::max<std::int64_t>(link_timeout_us, 0)) / 1000;
    const auto cap = static_cast<std::uint64_t>(ipc_rpc::resource_limits{}.device_access_timeout.count());
    return {flags | own, std::min(wanted_ms, cap)};
}

} // namespace

device_impl::device_impl(gds_service::notification_id_container lost_id,
                         gds_service::notification_id_container event_id,
                         std::shared_ptr<u3vdrv::u3v_device_ref> device, std::weak_ptr<interface_impl> opened_by)
    : device_base(std::move(lost_id), std::move(event_id)), device_(std::move(device)),
      opened_by_(std::move(opened_by)), link_command_timeout_us_(device_->get_link_command_timeout())
{
    // Who this client is, for a client refused the stream channel this one holds.
    if (const auto& connection = this->lost_id().connection())
        token()->peer = connection->peer_credentials();
    build_device_document(gds_service::service_description(), true);
    device_->device_lost_listeners().add(listener_key(this), [this] { this->lost_id().raise(); });
    device_->device_event_listeners().add(
        listener_key(this), [this](const gds_service::device_event_delivery::shared_event& entry) {
            push_device_event(entry);
        });
}

device_impl::~device_impl()
{
    // From here on nothing this client writes into its block reaches anyone.
    property_block_hold_.reset();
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
    gds_service::property_block_holds* holds = device_->block_holds();
    if (holds == nullptr)
        return {};
    // A block of this client's own, for as long as it holds the camera: a
    // mapping cannot be taken back, so the camera's block is never handed
    // out. A reader's descriptor allows reading only; the read-only holds of
    // one user share one block.
    const auto peer = connection.peer_credentials();
    auto hold = holds->open(may_write(), peer ? std::optional<uid_t>(peer->uid) : std::nullopt);
    if (!hold)
        return hold.error();
    auto descriptor = (*hold)->client_descriptor();
    if (!descriptor)
        return descriptor.error();
    const auto handed = connection.hand_over_object(descriptor->get());
    if (!handed)
        return handed.error();
    property_block_hold_ = std::move(*hold);
    property_block_token_ = std::to_string(*handed);
    return {};
}

void device_impl::sync_property_blocks()
{
    if (auto* holds = device_->block_holds())
        holds->sync_with(property_block_hold_.get());
}

template <class Access>
auto device_impl::as_this_client(std::uint64_t address, std::uint32_t flags, std::uint64_t timeout, Access access)
{
    const client_access own = capped_access(flags, timeout, link_command_timeout_us_.load());
    const gds_service::camera_register_gprop::client_scope own_window(camera_registers_);
    const gds_service::current_client_scope caller(token());
    auto result = access(own.flags, own.timeout_ms);
    // The camera's own registers reach no software value: no sync on the
    // path of every register access.
    if (device_->kind_of_register(address) != gds_service::device_with_software_props_base::register_kind::camera)
        sync_property_blocks();
    return result;
}

std::expected<std::vector<gds_ipc_interface::device_genicam_url_info>, std::error_code> device_impl::
    get_url_info_list()
{
    // The first list loads the documents, whose start writes software values.
    auto list = device_->get_url_info_list();
    sync_property_blocks();
    return list;
}

gds_ipc_interface::device_service_info device_impl::get_device_service_info()
{
    gds_ipc_interface::device_service_info info = device_base::get_device_service_info();
    info.user_id_length = user_id_length;
    info.property_block_name = property_block_token_;
    return info;
}

std::expected<std::vector<std::byte>, std::error_code> device_impl::get_remote_device_original_genicam(
    std::uint64_t document_index)
{
    return device_->get_remote_device_original_genicam(document_index);
}

std::expected<std::vector<std::byte>, std::error_code> device_impl::read_mem(std::uint64_t address,
                                                                             std::uint64_t length,
                                                                             std::uint32_t flags,
                                                                             std::uint64_t timeout)
{
    if (length > max_read_length)
        return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
    return as_this_client(address, flags, timeout, [&](std::uint32_t own_flags, std::uint64_t timeout_ms) {
        return device_->read_mem(address, length, own_flags, timeout_ms);
    });
}

std::expected<std::uint64_t, std::error_code> device_impl::write_mem(std::uint64_t address,
                                                                     std::span<const std::byte> data,
                                                                     std::uint32_t flags, std::uint64_t timeout)
{
    // A reader must not change the camera under the clients that control it.
    if (!may_write())
        return std::unexpected(std::make_error_code(std::errc::permission_denied));
    return as_this_client(address, flags, timeout, [&](std::uint32_t own_flags, std::uint64_t timeout_ms) {
        return device_->write_mem(address, data, own_flags, timeout_ms);
    });
}

std::expected<std::shared_ptr<gds_ipc_interface::stream_channel_service>, std::error_code> device_impl::
    acquire_stream_channel()
{
    if (!may_write())
        return std::unexpected(std::make_error_code(std::errc::permission_denied));
    // One stream channel per camera: a second object would end the
    // ownership under the first when either goes.
    if (stream_channel_held_.exchange(true))
        return std::unexpected(std::make_error_code(std::errc::device_or_resource_busy));
    if (const std::error_code error = device_->acquire_stream_channel_ownership(token())) {
        stream_channel_held_.store(false);
        return std::unexpected(error == std::errc::permission_denied && may_write()
                                   ? std::make_error_code(std::errc::device_or_resource_busy)
                                   : error);
    }
    return std::make_shared<stream_channel_impl>(shared_from_this());
}

std::expected<gds_ipc_interface::stream_channel_holder_info, std::error_code> device_impl::
    get_stream_channel_holder()
{
    if (!may_write())
        return std::unexpected(std::make_error_code(std::errc::permission_denied));
    const gds_service::client_token holder = device_->stream_channel_owner();
    if (!holder)
        return gds_ipc_interface::stream_channel_holder_info{};
    return describe_stream_channel_holder(holder->peer, token()->peer, client_rights_now().privileged);
}

void device_impl::stream_channel_released()
{
    device_->release_stream_channel_ownership(token());
    stream_channel_held_.store(false);
}

gds_ipc_interface::stream_channel_setup_info device_impl::get_stream_channel_setup_info(std::uint32_t channel_index)
{
    return device_->get_stream_channel_setup_info(channel_index);
}

std::expected<std::uint64_t, std::error_code> device_impl::get_stream_channel_payload_size(std::uint32_t)
{
    return device_->get_payload_size();
}

std::expected<std::string, std::error_code> device_impl::get_DeviceUserID()
{
    return device_->get_DeviceUserID();
}

std::error_code device_impl::set_DeviceUserID(std::string_view name)
{
    if (!may_write())
        return std::make_error_code(std::errc::permission_denied);
    return device_->set_DeviceUserID(name);
}

bool device_impl::may_write() const
{
    return client_access_mode() >= gds_service::access_mode::write;
}

gds_service::access_mode device_impl::client_access_mode() const
{
    return device_->get_client_mode(token());
}

void device_impl::genicam_add_items(genicam_gen::document_registry_generator& generator)
{
    add_link_command_features(generator, link_command_timeout_us_, [this] { return client_rights_now(); });
}

std::error_code device_impl::send_write_auto_values_cmd()
{
    device_->request_write_auto_values();
    return {};
}

} // namespace u3vdrv_service

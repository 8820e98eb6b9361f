// The shared part of the remote interface object: notification ids, the
// message queue, the document plumbing and the technology-free defaults.
#include "gds_service/rpc/interface_base.h"

#include "gds_service/rpc/tl_document.h"

namespace gds_service::rpc {

namespace {

std::error_code not_supported()
{
    return std::make_error_code(std::errc::operation_not_supported);
}

} // namespace

interface_base::interface_base(notification_id_container device_list_id, notification_id_container message_id)
    : device_list_id_(std::move(device_list_id)), message_id_(std::move(message_id))
{
}

std::vector<gds_ipc_interface::device_info> interface_base::enum_devices()
{
    return fetch_device_list();
}

std::error_code interface_base::send_force_ip(std::uint64_t, std::uint32_t, std::uint32_t, std::uint32_t)
{
    return not_supported();
}

std::error_code interface_base::send_action_cmd(std::uint32_t, std::uint32_t, std::uint32_t, bool, std::int64_t,
                                                std::uint32_t, std::uint32_t)
{
    return not_supported();
}

std::vector<gds_ipc_interface::device_event_entry> interface_base::get_event_messages()
{
    std::vector<gds_ipc_interface::device_event_entry> taken;
    std::lock_guard lock(message_mutex_);
    taken.swap(messages_);
    return taken;
}

gds_ipc_interface::interface_service_info interface_base::get_interface_service_info()
{
    gds_ipc_interface::interface_service_info info;
    info.device_list_notification_id = device_list_id_.id();
    info.event_notification_id = message_id_.id();
    return info;
}

std::string interface_base::genicam_document()
{
    return document_.xml_text();
}

std::expected<std::vector<std::byte>, std::error_code> interface_base::genicam_read_mem(std::uint64_t address,
                                                                                        std::uint64_t length,
                                                                                        std::uint32_t flags,
                                                                                        std::uint64_t)
{
    return read_document_registers(document_, address, length, flags);
}

std::expected<std::uint64_t, std::error_code> interface_base::genicam_write_mem(std::uint64_t address,
                                                                                std::span<const std::byte> data,
                                                                                std::uint32_t flags, std::uint64_t)
{
    return write_document_registers(document_, address, data, flags);
}

std::error_code interface_base::firmware_package_upload(std::string_view, std::span<const std::byte>,
                                                        std::string_view, std::uint32_t)
{
    return not_supported();
}

std::expected<gds_ipc_interface::firmware_update_progress, std::error_code> interface_base::
    firmware_package_upload_progress(std::string_view)
{
    return std::unexpected(not_supported());
}

std::expected<std::uint32_t, std::error_code> interface_base::firmware_package_upload_state_info(std::string_view)
{
    return std::unexpected(not_supported());
}

void interface_base::genicam_add_items(genicam_gen::document_registry_generator&) {}

void interface_base::post_interface_message(gds_ipc_interface::device_event_entry entry)
{
    {
        std::lock_guard lock(message_mutex_);
        messages_.push_back(std::move(entry));
        if (messages_.size() > max_queued_messages)
            messages_.erase(messages_.begin(), messages_.begin() + static_cast<std::ptrdiff_t>(dropped_messages));
    }
    message_id_.raise();
}

void interface_base::build_interface_document(const service_static_info& info, bool build)
{
    if (!build)
        return;
    document_ = build_tl_document(info, "InterfacePort", "TLInterface-merge",
                                  "Service GenICam document for TLInterface",
                                  [this](genicam_gen::document_registry_generator& generator) {
                                      genicam_add_items(generator);
                                  });
}

} // namespace gds_service::rpc

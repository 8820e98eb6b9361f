// The shared part of the remote device object: ids, token, event queue and
// the document plumbing.
#include "gds_service/rpc/device_base.h"

#include "gds_service/operation_not_supported.h"
#include "gds_service/rpc/tl_document.h"
#include "genicam_gen/document_registry_generator.h"

namespace gds_service::rpc {

// Privilege is read from the member lost_id_, because the parameter has been moved from by then;
// lost_id_ must therefore be declared before privileged_. A missing connection gives an
// unprivileged client.
device_base::device_base(notification_id_container lost_id, notification_id_container event_id)
    : lost_id_(std::move(lost_id)), event_id_(std::move(event_id)), token_(make_client_ownership_token()),
      privileged_(is_privileged(lost_id_.connection().get()))
{
}

// Without an override the gate refuses every device method, since each device row needs at least
// read.
access_mode device_base::client_access_mode() const
{
    return access_mode::none;
}

// The mode is asked anew on each call, while the privilege stays as found at construction.
client_rights device_base::client_rights_now() const
{
    return {client_access_mode(), privileged_};
}

gds_ipc_interface::device_service_info device_base::get_device_service_info()
{
    gds_ipc_interface::device_service_info info;
    info.device_lost_notification_id = lost_id_.id();
    info.event_notification_id = event_id_.id();
    return info;
}

// Default for devices without this register access: the refusal travels in the result's status,
// and the arguments are ignored.
gds_ipc_interface::gev_read_reg_result device_base::gev_read_reg(std::span<const std::uint32_t>, std::uint32_t,
                                                                 std::uint64_t)
{
    gds_ipc_interface::gev_read_reg_result result;
    result.status = not_supported();
    return result;
}

gds_ipc_interface::gev_write_reg_result device_base::gev_write_reg(
    std::span<const gds_ipc_interface::gev_write_reg_cmd_entry>, std::uint32_t, std::uint64_t)
{
    gds_ipc_interface::gev_write_reg_result result;
    result.status = not_supported();
    return result;
}

std::vector<gds_ipc_interface::device_event_entry> device_base::get_event_messages()
{
    std::deque<device_event_delivery::shared_event> queued;
    {
        // The swap keeps the lock short, so copying the events does not hold up
        // push_device_event(). The byte count is reset under the same lock, as it must match the
        // queue.
        std::lock_guard lock(event_mutex_);
        queued.swap(events_);
        queued_event_bytes_ = 0;
    }
    // Copies: the camera's other objects may still hold the same events.
    std::vector<gds_ipc_interface::device_event_entry> taken;
    taken.reserve(queued.size());
    for (const auto& event : queued)
        taken.push_back(*event);
    return taken;
}

std::string device_base::genicam_document()
{
    return document_.xml_text();
}

std::expected<std::vector<std::byte>, std::error_code> device_base::genicam_read_mem(std::uint64_t address,
                                                                                     std::uint64_t length,
                                                                                     std::uint32_t flags,
                                                                                     std::uint64_t)
{
    return read_document_registers(document_, address, length, flags);
}

std::expected<std::uint64_t, std::error_code> device_base::genicam_write_mem(std::uint64_t address,
                                                                             std::span<const std::byte> data,
                                                                             std::uint32_t flags, std::uint64_t)
{
    return write_document_registers(document_, address, data, flags);
}

// With build false the document stays as it was. Otherwise genicam_add_items() contributes the
// registers while the document is generated; the version here adds none.
void device_base::build_device_document(const service_static_info& info, bool build)
{
    if (!build)
        return;
    document_ = build_tl_document(info, "DevicePort", "TLDevice-merge", "Service GenICam document for TLDevice",
                                  [this](genicam_gen::document_registry_generator& generator) {
                                      genicam_add_items(generator);
                                  });
}

void device_base::genicam_add_items(genicam_gen::document_registry_generator&) {}

// The caller holds event_mutex_ and has checked that the queue is not empty. The size is
// subtracted first because it is read from the event about to go.
void device_base::drop_oldest_event()
{
    queued_event_bytes_ -= device_event_delivery::queued_bytes(*events_.front());
    events_.pop_front();
}

void device_base::push_device_event(device_event_delivery::shared_event entry)
{
    if (!entry)
        return;
    {
        std::lock_guard lock(event_mutex_);
        // Testing for equality is enough because events are added here one at a time. A full queue
        // loses a batch of its oldest, which requires dropped_events to be no larger than
        // max_queued_events.
        if (events_.size() == max_queued_events)
            for (std::size_t i = 0; i < dropped_events; ++i)
                drop_oldest_event();
        queued_event_bytes_ += device_event_delivery::queued_bytes(*entry);
        events_.push_back(std::move(entry));
        // The newest event always stays, even if it alone exceeds the byte limit. Two events of
        // 60% of the limit each make 120%, so the older one goes.
        while (queued_event_bytes_ > max_queued_event_bytes && events_.size() > 1)
            drop_oldest_event();
    }
    // Raised after the event is queued, so a client that reacts by fetching finds it. One fetch
    // takes everything queued, so a fetch for a later raise may come back empty.
    event_id_.raise();
}

} // namespace gds_service::rpc

// The remote interface object, the part every transport technology shares:
// the client's two notification ids (device list, messages), the queue of
// interface messages, the interface's transport-layer document with the
// registers behind it, and the defaults of the operations a technology does
// not offer. The technology's class adds the adapter and its devices. One
// object per "open_interface" call, kept alive by the client's handle; its
// methods run on the RPC executor threads at the same time.
#pragma once

#include "gds_service/notification_id_container.h"
#include "gds_service/service_static_info.h"
#include "gds_shared/gds_ipc_interface/interface_service.h"
#include "genicam_gen/document_port_registry.h"

#include <functional>
#include <memory>
#include <mutex>

namespace genicam_gen {
class document_registry_generator;
}

namespace gds_service::rpc {

class firmware_upload_op;

class interface_base : public gds_ipc_interface::interface_service {
public:
    /// The queue never holds more messages than this after a post.
    static constexpr std::size_t max_queued_messages = 1024;
    /// How many of the oldest messages a full queue drops at once.
    static constexpr std::size_t dropped_messages = 512;

    /// The interface message posted at every change of an upload's progress.
    static constexpr std::uint64_t firmware_progress_event_id = 0x42EF8AEFF8659BB8;

    interface_base(notification_id_container device_list_id, notification_id_container message_id);
    /// Leaves the uploads that still run to the service (adopt_firmware_uploads).
    ~interface_base() override;

    /// Also forgets the ended uploads of devices no longer listed.
    std::vector<gds_ipc_interface::device_info> enum_devices() override;
    std::error_code send_force_ip(std::uint64_t, std::uint32_t, std::uint32_t, std::uint32_t) override;
    std::error_code send_action_cmd(std::uint32_t, std::uint32_t, std::uint32_t, bool, std::int64_t, std::uint32_t,
                                    std::uint32_t) override;
    std::vector<gds_ipc_interface::device_event_entry> get_event_messages() override;
    gds_ipc_interface::interface_service_info get_interface_service_info() override;
    std::string genicam_document() override;
    std::expected<std::vector<std::byte>, std::error_code> genicam_read_mem(std::uint64_t address,
                                                                            std::uint64_t length,
                                                                            std::uint32_t flags,
                                                                            std::uint64_t timeout) override;
    std::expected<std::uint64_t, std::error_code> genicam_write_mem(std::uint64_t address,
                                                                    std::span<const std::byte> data,
                                                                    std::uint32_t flags,
                                                                    std::uint64_t timeout) override;
    /// Firmware uploads are not offered here: 95.
    std::error_code firmware_package_upload(std::string_view device_id, std::span<const std::byte> package,
                                            std::string_view model_override, std::uint32_t flags) override;
    /// The upload's last text and percent (-1 before the first percent, as
    /// its 32 bits); 22 when no upload is recorded for the device.
    std::expected<gds_ipc_interface::firmware_update_progress, std::error_code> firmware_package_upload_progress(
        std::string_view device_id) override;
    /// The upload's state; 0 when none is recorded for the device.
    std::expected<std::uint32_t, std::error_code> firmware_package_upload_state_info(
        std::string_view device_id) override;

    /// A new record in state 1 for the device, replacing an ended one; empty
    /// while an upload for the device runs.
    std::shared_ptr<firmware_upload_op> create_firmware_upload_op(std::string_view device_id, std::uint32_t flags);
    /// Runs `upload` on a thread of the record's own, its reports (through
    /// the record) going to this object while it lives; the error when no
    /// thread can be started (the caller then ends the record). `upload`
    /// must not use this object but through the record's reports.
    std::error_code start_firmware_upload_operation(firmware_upload_op& op, std::function<void()> upload);
    /// Records a percent (-1: none) and a text (empty: none); a change is
    /// logged and posted as an interface message.
    void notify_progress_state(firmware_upload_op& op, std::int32_t percent, std::string_view text);
    void finish_upload_success(firmware_upload_op& op);
    void finish_upload_failure(firmware_upload_op& op, std::uint32_t state, std::string_view message);

    /// The adapter's current device list, in the adapter's order.
    virtual std::vector<gds_ipc_interface::device_info> fetch_device_list() = 0;
    /// Lets a technology add features to the interface document; nothing here.
    virtual void genicam_add_items(genicam_gen::document_registry_generator& generator);

    /// Queues one message (dropping the oldest half of a full queue), then
    /// raises the message id without holding the queue.
    void post_interface_message(gds_ipc_interface::device_event_entry entry);

    const genicam_gen::document_port_registry& document() const noexcept { return document_; }

protected:
    /// Builds the document once, from the concrete class's constructor, when
    /// `build` is true.
    void build_interface_document(const service_static_info& info, bool build);

    const notification_id_container& device_list_id() const noexcept { return device_list_id_; }
    /// Whether this object's client may change what every client of the
    /// adapter shares: uid 0 or the service's own uid.
    bool client_privileged() const noexcept { return privileged_; }

    /// Drops every upload record: no report reaches this object any more,
    /// and the uploads that still run go to the service. Called first in
    /// the destructor of a technology whose reports use its own members.
    void end_firmware_uploads();

private:
    void finish_upload(firmware_upload_op& op, std::uint32_t state, std::string_view message);
    bool record_progress_locked(firmware_upload_op& op, std::int32_t percent, std::string_view text);
    void announce_progress(const firmware_upload_op& op, std::int32_t percent, std::string_view text);

    genicam_gen::document_port_registry document_;
    notification_id_container device_list_id_;
    notification_id_container message_id_;
    bool privileged_ = false;
    std::mutex message_mutex_;
    std::vector<gds_ipc_interface::device_event_entry> messages_;
    // The operation guard: the upload list and the records' changing fields.
    std::mutex operation_mutex_;
    std::vector<std::shared_ptr<firmware_upload_op>> uploads_;
};

} // namespace gds_service::rpc

// The USB3 Vision remote interface object: one client's view of one USB bus
// (an adapter of the driver). Lists and describes the bus's cameras, runs
// their device functions, raises the client's device-list id when the bus's
// device list changes, and serves the adapter's discovery switch through the
// interface document. One per "open_interface" call; clients that open the
// same bus share the adapter and so its discovery switch.
#pragma once

#include "gds_service/client_ownership_token_base.h"
#include "gds_service/rpc/interface_base.h"

#include <memory>
#include <mutex>

namespace u3vdrv {
class adapter;
class u3v_device_ref;
}

namespace usbfirmware_update {
class model_upload_data;
}

namespace u3vdrv_service {

class interface_impl final : public gds_service::rpc::interface_base,
                             public std::enable_shared_from_this<interface_impl> {
public:
    interface_impl(gds_service::notification_id_container device_list_id,
                   gds_service::notification_id_container message_id, std::shared_ptr<u3vdrv::adapter> adapter);
    /// Leaves the adapter's listeners first; on another thread this waits for
    /// a running notification, so nothing can post into the object afterwards.
    ~interface_impl() override;

    /// A new device object holding the camera for this client with the
    /// access mode (1 read, 2 write, 3 exclusive; anything else 22), the
    /// camera's property block handed to this client. An unknown id 22, a
    /// camera without a usable device reference -49, no connection or ids
    /// left RPC 43, a client that may not read and write the camera's device
    /// node 1, a refusal of the device's access rules its error.
    std::expected<std::shared_ptr<gds_ipc_interface::device_service>, std::error_code> open_device(
        std::string_view device_id, std::uint32_t access_mode) override;
    std::expected<gds_ipc_interface::device_dyn_info, std::error_code> get_device_dyn_info(
        std::string_view device_id) override;
    /// "device-reset" needs a device that no client holds, or this client's
    /// own write access to it (13 otherwise): a reset drops every holder's
    /// camera. Like an open, it needs access to the camera's node (1 otherwise).
    std::error_code execute_device_function(std::string_view device_id, std::string_view function_name) override;
    std::vector<gds_ipc_interface::device_info> fetch_device_list() override;
    void genicam_add_items(genicam_gen::document_registry_generator& generator) override;

    /// Checks and prepares the upload, takes write-exclusive access to the
    /// camera for it and starts it on its own thread: 0 once it runs. A bad
    /// override or an unknown device 22 (no record), an upload of the device
    /// already running 16, a client without access to the camera's node 1,
    /// a refused access its error (record in state 3),
    /// a refused package 22 (record in the package's state).
    std::error_code firmware_package_upload(std::string_view device_id, std::span<const std::byte> package,
                                            std::string_view override_id, std::uint32_t flags) override;

    /// What one accepted upload needs on its thread.
    struct firmware_upload_data {
        std::shared_ptr<usbfirmware_update::model_upload_data> upload;
        std::shared_ptr<u3vdrv::u3v_device_ref> device;
    };
    /// Runs the prepared upload on the calling thread, its progress reported
    /// through the record: (state, message).
    static std::pair<std::uint32_t, std::string> firmware_package_upload_func(
        gds_service::rpc::firmware_upload_op& op, firmware_upload_data& data);

private:
    /// The holds of the camera this client took through this object and still has.
    std::vector<gds_service::client_token> holds_of(std::string_view device_id) const;
    /// errc 1 unless this object's client may read and write the camera's
    /// device node itself (root may): what the service does on a camera for
    /// a client reaches no further than what the system lets that client do
    /// with the camera, so a user the system keeps from a camera cannot use
    /// the service to open, reset or flash it. errc 19 when the camera has no
    /// node any more (it left). `what` names the act in the log.
    std::error_code check_node_access(const u3vdrv::u3v_device_ref& device, std::string_view what) const;

    std::shared_ptr<u3vdrv::adapter> adapter_;
    // The holds this client took through this object, by device id.
    mutable std::mutex holds_mutex_;
    std::vector<std::pair<std::string, std::weak_ptr<gds_service::client_ownership_token_base>>> holds_;
};

} // namespace u3vdrv_service

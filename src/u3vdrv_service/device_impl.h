// The USB3 Vision remote device object: one client's open camera. Holds the
// client's access on the shared device reference (set once by open_device,
// given up when the object goes), forwards camera memory access under that
// access, relays the camera's loss and events to the client's notification
// ids, and hands the camera's property block to this client alone.
#pragma once

#include "gds_service/camera_register_gprop.h"
#include "gds_service/rpc/device_base.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace ipc_rpc {
class rpc_connection_client;
}
namespace u3vdrv {
class u3v_device_ref;
}
namespace gds_service {
class property_block_hold;
}

namespace u3vdrv_service {

class interface_impl;

class device_impl final : public gds_service::rpc::device_base, public std::enable_shared_from_this<device_impl> {
public:
    device_impl(gds_service::notification_id_container lost_id, gds_service::notification_id_container event_id,
                std::shared_ptr<u3vdrv::u3v_device_ref> device, std::weak_ptr<interface_impl> opened_by);
    /// Leaves the device's listeners, then gives up this client's access
    /// (the camera closes when this was its last client).
    ~device_impl() override;

    /// 1 read, 2 write, 3 exclusive through the device reference's rules;
    /// errc 22 for any other value without asking the device.
    std::error_code set_access_mode(std::uint32_t mode);
    /// Sends this client's copy of the property block to `connection` (this
    /// client); the token it is taken by there travels in the service info.
    std::error_code hand_property_block(ipc_rpc::rpc_connection_client& connection);

    std::expected<std::vector<gds_ipc_interface::device_genicam_url_info>, std::error_code> get_url_info_list()
        override;
    gds_ipc_interface::device_service_info get_device_service_info() override;
    std::expected<std::vector<std::byte>, std::error_code> get_remote_device_original_genicam(
        std::uint64_t document_index) override;
    /// errc 12 above the read limit, before the camera is touched.
    std::expected<std::vector<std::byte>, std::error_code> read_mem(std::uint64_t address, std::uint64_t length,
                                                                    std::uint32_t flags,
                                                                    std::uint64_t timeout) override;
    /// errc 13 unless this client holds write access.
    std::expected<std::uint64_t, std::error_code> write_mem(std::uint64_t address, std::span<const std::byte> data,
                                                            std::uint32_t flags, std::uint64_t timeout) override;
    /// errc 13 below write access; errc 16 while a stream channel object
    /// of the camera exists, this client's own included.
    std::expected<std::shared_ptr<gds_ipc_interface::stream_channel_service>, std::error_code>
    acquire_stream_channel() override;
    gds_ipc_interface::stream_channel_setup_info get_stream_channel_setup_info(std::uint32_t channel_index) override;
    std::expected<std::uint64_t, std::error_code> get_stream_channel_payload_size(
        std::uint32_t channel_index) override;
    std::expected<std::string, std::error_code> get_DeviceUserID() override;
    /// errc 13 unless this client holds write access.
    std::error_code set_DeviceUserID(std::string_view name) override;
    std::error_code send_write_auto_values_cmd() override;
    /// errc 13 below write access; not held when no client holds the channel.
    /// The holder's user for any client with write access, its pid and
    /// program only for a client of the same uid or a privileged one.
    std::expected<gds_ipc_interface::stream_channel_holder_info, std::error_code> get_stream_channel_holder()
        override;

    const std::shared_ptr<u3vdrv::u3v_device_ref>& get_device_ref() const noexcept { return device_; }
    /// The stream channel object of this client went: the ownership ends.
    void stream_channel_released();
    /// This client holds write access.
    bool may_write() const;
    gds_service::access_mode client_access_mode() const override;

protected:
    /// LinkCommandTimeout and LinkCommandRetryCount.
    void genicam_add_items(genicam_gen::document_registry_generator& generator) override;

private:
    /// Exchanges the software values between the camera's block and the
    /// clients' copies.
    void sync_property_blocks();
    /// Runs a camera access at `address` as this client's: with its timeout
    /// (access gets the flags and milliseconds), its register window and its
    /// name for the acquisition lock, then sync_property_blocks when the
    /// address was a software register's.
    template <class Access>
    auto as_this_client(std::uint64_t address, std::uint32_t flags, std::uint64_t timeout, Access access);

    std::shared_ptr<u3vdrv::u3v_device_ref> device_;
    std::weak_ptr<interface_impl> opened_by_;
    std::string property_block_token_;
    // This client's copy of the camera's property block, while it holds the camera.
    std::unique_ptr<gds_service::property_block_hold> property_block_hold_;
    std::atomic<bool> stream_channel_held_{false};
    // This client's LinkCommandTimeout in microseconds: the camera's default
    // until the client sets its own, which governs its accesses alone.
    std::atomic<std::int64_t> link_command_timeout_us_;
    // This client's CameraRegisterAddress and CameraRegisterValue.
    gds_service::camera_register_client_values camera_registers_;
};

} // namespace u3vdrv_service

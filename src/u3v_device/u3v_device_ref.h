// The service's reference to one USB3 Vision camera that discovery opened:
// the camera's identity record, its USB location, and the USB reset. Clients
// that open the camera share the reference with discovery; once discovery
// marks it lost, the camera is refused to all of them.
//
// Made by discovery (create) and owned through shared pointers. Any thread
// may call the members; they take the reference's own mutex, which comes
// after the adapter's mutex in the lock order.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "gds_shared/gds_ipc_interface/device_info.h"
#include "gds_service/camera_register_gprop.h"
#include "gds_service/device_with_software_props_base.h"
#include "u3v_device/mem_access_flags.h"
#include "u3v_device/u3v_event_entry.h"

namespace gds_service {
class genicam_document_cache;
}

namespace u3vdrv {

class u3v_device_interface;

namespace impl {
class u3v_device_base;
struct manifest_entry;
}

class u3v_device_ref : public gds_service::device_with_software_props_base {
public:
    template <typename T>
    using expected = std::expected<T, std::error_code>;

    // Reads the camera's identity strings and makes its property block;
    // fails without a device or when the block cannot be made.
    static expected<std::shared_ptr<u3v_device_ref>> create(std::shared_ptr<impl::u3v_device_base> device);

    u3v_device_ref(std::shared_ptr<impl::u3v_device_base> device, gds_ipc_interface::device_info identity,
                   std::unique_ptr<gds_service::device_property_block> block);
    ~u3v_device_ref() override;

    // The id clients address the camera by.
    const std::string& get_id() const noexcept { return info_.id; }
    std::string_view get_log_id() const override;
    // "usb@<bus>.<address> ", or empty when the device is not available.
    std::string get_usb_location_name() const;
    // The camera's device node, "/dev/bus/usb/BBB/DDD"; empty when the device is not available.
    std::string get_usb_node_path() const;
    // The identity record with the current user-defined name and the access
    // mode as last committed; never waits for an open or close under way.
    gds_ipc_interface::device_info get_device_info() const override;
    // A USB port reset: -11 "Device lost" once lost, -12 "Device not open"
    // without a device. Only while no client holds the camera, or a client
    // of `holders` holds it with write access and no other client does
    // (permission_denied otherwise); checked together with the reset, so no
    // client attaches in between.
    std::error_code reset_device(std::span<const gds_service::client_token> holders = {});
    // The opened camera, or -11 "Device lost" once lost.
    expected<std::shared_ptr<impl::u3v_device_base>> get_open_device() const;

    // The control channel's command timeout in microseconds (5 s at first),
    // applied at every claim; a value below 1000 is refused with errc 22.
    std::int64_t get_link_command_timeout() const noexcept { return link_command_timeout_us_.load(); }
    std::error_code set_link_command_timeout(std::int64_t microseconds);

    // Camera memory over the control channel; -11 once lost, -12 without a claim.
    // (The overlay's entry points of the same name take a length instead of a buffer.)
    using gds_service::device_with_software_props_base::read_mem;
    using gds_service::device_with_software_props_base::write_mem;
    expected<std::size_t> read_mem(std::uint64_t address, std::span<std::uint8_t> destination,
                                   mem_access_flags flags, std::int64_t timeout_ms);
    expected<std::size_t> write_mem(std::uint64_t address, std::span<const std::uint8_t> data,
                                    mem_access_flags flags, std::int64_t timeout_ms);
    // The USB side of stream channel n: product id first; all zero and empty
    // for a channel the camera does not have or a device that is gone.
    gds_ipc_interface::stream_channel_setup_info get_stream_channel_setup_info(std::uint32_t channel) const;

    // The GenICam file of manifest entry `index` of `device` (this camera):
    // from the service's document cache when it holds a good copy, else read
    // from the camera and cached.
    expected<std::vector<std::byte>> fetch_Genicam_blob(u3v_device_interface& device,
                                                        const impl::manifest_entry& entry,
                                                        std::uint64_t index) const;
    expected<std::vector<std::byte>> fetch_Genicam_blob(u3v_device_interface& device,
                                                        const impl::manifest_entry& entry, std::uint64_t index,
                                                        const gds_service::genicam_document_cache& cache) const;

    // The user-defined name: read from the camera while a client has it open,
    // else the last one known; the write goes to the camera (errc 22 for a
    // name longer than the camera's 64 bytes).
    expected<std::string> get_DeviceUserID() override;
    std::error_code set_DeviceUserID(std::string_view name) override;
    // The low 8 bits of the USB product id (0 without a device).
    std::optional<std::uint32_t> get_color_matrix_hint() const override;

    // The camera below the software-register overlay.
    expected<std::uint64_t> read(std::uint64_t address, std::span<std::byte> buffer, std::uint32_t flags,
                                 std::uint64_t timeout) override;
    expected<std::uint64_t> write(std::uint64_t address, std::span<const std::byte> data, std::uint32_t flags,
                                  std::uint64_t timeout) override;
    // The control channel's payload per transfer; 0 while the camera is not claimed.
    std::uint64_t max_read_transfer() const override;
    std::uint64_t max_write_transfer() const override;
    /// The control channel takes the device's gate under each transfer's turn.
    bool transfers_enter_the_gate() const override { return true; }
    // On for cameras whose BalanceWhiteAuto is streamable, so that its
    // BalanceRatio is saved with the user sets too.
    genicam_fixup::fixup_option_list get_fixup_options(const pugi::xml_document& camera_document) const override;

protected:
    // The CameraRegisterControl features of every served document.
    void add_device_specific_features(gds_service::device_document_builder& builder) override;
    // Fetches each manifest entry's file and assembles the document served
    // in its place; stops at the first entry that fails.
    std::error_code init_genicam_url_info_list() override;
    // Claims the camera (control and event channels) when the first client
    // attaches and closes it when the last leaves. Changes between opened
    // modes keep the channels; after a failed claim the next change claims again.
    std::error_code set_actual_device_mode(gds_service::access_mode mode) override;
    // The acquisition registers of the document and their first places.
    void on_runtime_genicam_document(GenICam::IGenICamDoc& document) override;

private:
    /// The stream interface's registers from SI_Info to SI_Maximum_Trailer_Size.
    static constexpr std::uint64_t stream_interface_control_bytes = 0x30;

    void forward_event(const u3v_event_entry& event);
    /// While a client holds the stream channel, the writes that start, stop
    /// or reshape its acquisition (the registers of
    /// gds_service::acquisition_register_names, the stream interface's
    /// registers) are its alone: another client's write is refused with
    /// errc 16 and a message naming the holder. The service's own writes are
    /// not a client's.
    std::error_code refuse_acquisition_control(std::uint64_t address, std::uint64_t length);
    /// Those registers, once the documents are loaded (nothing before); a
    /// register whose place the description computes, where it lies now.
    /// Nothing at all when those places could not be evaluated in time (the
    /// write is then refused).
    std::optional<std::vector<gds_service::register_range>> acquisition_control_registers();
    // get_open_device under the device mutex.
    expected<std::shared_ptr<impl::u3v_device_base>> open_device_locked() const;
    void remember_user_defined_name(std::string name) const;

    std::shared_ptr<impl::u3v_device_base> device_;
    std::atomic<std::int64_t> link_command_timeout_us_{5'000'000};
    bool reopen_needed_ = false; // guarded by the base's device mutex
    gds_ipc_interface::device_info info_;
    // Its own leaf lock: the device lists read it while an open holds the device mutex.
    mutable std::mutex name_mutex_;
    mutable std::string user_defined_name_; // guarded by name_mutex_
    gds_service::camera_register_gprop camera_registers_{*this};
    std::mutex acquisition_registers_mutex_;
    // The registers of acquisition_register_names in the runtime document.
    std::vector<std::string> acquisition_register_names_;
};

} // namespace u3vdrv

// The service's reference to one USB3 Vision camera that discovery opened:
// the camera's identity record, its USB location, and the USB reset. Clients
// that open the camera share the reference with discovery; once discovery
// marks it lost, the camera is refused to all of them.
//
// Made by discovery (create) and owned through shared pointers. Any thread
// may call the members; they take the reference's own mutex, which comes
// after the adapter's mutex in the lock order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "gds_service/device_info.h"
#include "gds_service/device_ref_base.h"

namespace gds_service {
class genicam_document_cache;
}

namespace u3vdrv {

class u3v_device_interface;

namespace impl {
class u3v_device_base;
struct manifest_entry;
}

class u3v_device_ref : public gds_service::device_ref_base {
public:
    template <typename T>
    using expected = std::expected<T, std::error_code>;

    // Reads the camera's identity strings; fails only without a device.
    static expected<std::shared_ptr<u3v_device_ref>> create(std::shared_ptr<impl::u3v_device_base> device);

    u3v_device_ref(std::shared_ptr<impl::u3v_device_base> device, gds_ipc_interface::device_info identity);
    ~u3v_device_ref() override;

    // The id clients address the camera by.
    const std::string& get_id() const noexcept { return info_.id; }
    std::string_view get_log_id() const;
    // "usb@<bus>.<address> ", or empty when the device is not available.
    std::string get_usb_location_name() const;
    // The identity record with the current user-defined name and access mode.
    gds_ipc_interface::device_info get_device_info() const;
    // A USB port reset: -11 "Device lost" once lost, -12 "Device not open"
    // without a device.
    std::error_code reset_device();
    // The opened camera, or -11 "Device lost" once lost.
    expected<std::shared_ptr<impl::u3v_device_base>> get_open_device() const;

    // The GenICam file of manifest entry `index` of `device` (this camera):
    // from the service's document cache when it holds a good copy, else read
    // from the camera and cached.
    expected<std::vector<std::byte>> fetch_Genicam_blob(u3v_device_interface& device,
                                                        const impl::manifest_entry& entry,
                                                        std::uint64_t index) const;
    expected<std::vector<std::byte>> fetch_Genicam_blob(u3v_device_interface& device,
                                                        const impl::manifest_entry& entry, std::uint64_t index,
                                                        const gds_service::genicam_document_cache& cache) const;

private:
    std::shared_ptr<impl::u3v_device_base> device_;
    gds_ipc_interface::device_info info_;
    mutable std::string user_defined_name_;
};

} // namespace u3vdrv

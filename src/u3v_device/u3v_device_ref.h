// The service's reference to one USB3 Vision camera that discovery opened:
// the camera's identity record, its USB location, and the USB reset. Clients
// that open the camera share the reference with discovery; once discovery
// marks it lost, the camera is refused to all of them.
//
// Made by discovery (create) and owned through shared pointers. Any thread
// may call the members; they take the reference's own mutex, which comes
// after the adapter's mutex in the lock order.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "gds_shared/gds_ipc_interface/device_info.h"
#include "gds_service/device_ref_base.h"

namespace u3vdrv {

namespace impl {
class u3v_device_base;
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
    std::string_view get_log_id() const override;
    // "usb@<bus>.<address> ", or empty when the device is not available.
    std::string get_usb_location_name() const;
    // The identity record with the current user-defined name and access mode.
    gds_ipc_interface::device_info get_device_info() const override;
    // A USB port reset: -11 "Device lost" once lost, -12 "Device not open"
    // without a device.
    std::error_code reset_device();
    // The opened camera, or -11 "Device lost" once lost.
    expected<std::shared_ptr<impl::u3v_device_base>> get_open_device() const;

protected:
    // Discovery opens the camera's channels; opening and closing them with
    // the clients' effective mode is not done here yet, so every mode change
    // is accepted as it is.
    std::error_code set_actual_device_mode(gds_service::access_mode mode) override;

private:
    std::shared_ptr<impl::u3v_device_base> device_;
    gds_ipc_interface::device_info info_;
    mutable std::string user_defined_name_;
};

} // namespace u3vdrv

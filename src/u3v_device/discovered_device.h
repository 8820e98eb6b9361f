// One USB3 Vision camera in an adapter's device list: its id (what clients
// address it by), its USB location (what discovery recognises it by) and the
// service's device reference, which outlives the record while clients hold it.
//
// Owned by its adapter and changed only under the adapter's mutex, except
// mark_lost, which discovery calls after taking the record out of the list.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "gds_shared/gds_ipc_interface/device_info.h"
#include "u3v_device/device_candidate.h"

namespace u3vdrv {

class u3v_device_ref;

class discovered_device {
public:
    // Opens the candidate as a USB3 Vision camera and wraps it in a device
    // reference; nothing when the candidate is not one or cannot be set up.
    // The record takes over the candidate's open handle.
    static std::optional<discovered_device> create(const device_candidate& candidate);

    explicit discovered_device(std::shared_ptr<u3v_device_ref> device_ref);

    const std::string& id() const noexcept { return id_; }
    const std::string& location() const noexcept { return location_; }
    const std::shared_ptr<u3v_device_ref>& device_ref() const noexcept { return device_ref_; }
    bool lost() const noexcept { return lost_; }
    std::uint32_t availability() const noexcept { return gds_ipc_interface::device_available; }

    // Sets the lost flag and tells the device reference, whose listeners then
    // tell every client that opened the camera.
    void mark_lost();
    // The camera already has the driver it needs: logs and fails with EBUSY.
    std::error_code install_driver() const;

private:
    std::string id_;
    std::string location_;
    std::shared_ptr<u3v_device_ref> device_ref_;
    bool lost_ = false;
};

} // namespace u3vdrv

// One USB root hub (one bus) as the service offers it to its clients: a GenTL
// interface whose devices are the USB3 Vision cameras discovery found on the
// bus. Holds the device records, answers the queries of the service's
// interface objects, and runs the named device functions.
//
// Shared: the driver object's list, the service's interface objects and the
// callers of get_adapters hold it; it outlives its removal from the list
// (then without devices). Any thread may call the queries; discovery updates
// the list on its own thread. Lock order: the driver object's mutex, then
// this adapter's mutex, then a device reference's mutex. Listeners are called
// without this adapter's mutex, so they may query the adapter.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "gds_shared/gds_ipc_interface/device_info.h"
#include "gds_service/client_ownership_token_base.h"
#include "gds_service/listener_list.h"
#include "u3v_device/adapter_info.h"
#include "u3v_device/device_candidate.h"
#include "u3v_device/discovered_device.h"

namespace u3vdrv {

class u3v_device_ref;

class adapter {
public:
    template <typename T>
    using expected = std::expected<T, std::error_code>;

    explicit adapter(const adapter_info& info);
    adapter(const adapter&) = delete;
    adapter& operator=(const adapter&) = delete;

    const std::string& id() const noexcept { return id_; }
    const std::string& display_name() const noexcept { return display_name_; }
    std::uint32_t bus_number() const noexcept { return bus_number_; }

    // Takes effect at the next discovery pass, which this does not start.
    // While off, a pass lists no new device and drops the devices that no
    // client holds; a device some client holds stays until it is unplugged,
    // so one client switching discovery off never takes another's camera.
    void set_discovery_enabled(bool enabled);
    bool discovery_enabled() const;
    // The reference of the first device with exactly this id; an empty
    // pointer when there is none; -49 "Unsupported driver" for a listed
    // device without a usable reference.
    expected<std::shared_ptr<u3v_device_ref>> find_device(std::string_view device_id) const;
    // "install" or "device-reset" on the first device with this id; EINVAL
    // for another function name or an unknown id. A reset runs only while no
    // client but those of `caller_holds` holds the camera (see
    // u3v_device_ref::reset_device).
    std::error_code execute_device_function(std::string_view device_id, std::string_view function_name,
                                            std::span<const gds_service::client_token> caller_holds = {});
    // EINVAL for an unknown id.
    expected<gds_ipc_interface::device_dyn_info> get_device_dyn_info(std::string_view device_id) const;
    // One record per device, in list order. May read from the cameras.
    std::vector<gds_ipc_interface::device_info> get_device_info_list() const;
    // Marks every device lost and drops it; calls no listener.
    void clear_devices();
    // Brings the device list up to date with the candidates a discovery pass
    // found on this bus: new locations become devices in front of the ones
    // kept, vanished locations are marked lost, then the listeners hear of it.
    void update_from_device_list(std::span<const device_candidate> candidates);

    gds_service::listener_list& device_listeners() noexcept { return device_listeners_; }

private:
    const discovered_device* find_locked(std::string_view device_id) const;

    mutable std::mutex mutex_;
    std::vector<discovered_device> devices_;
    gds_service::listener_list device_listeners_;
    std::string id_;
    std::string display_name_;
    std::uint32_t bus_number_;
    bool discovery_enabled_ = true;
};

} // namespace u3vdrv

// An adapter's device list: the discovery update, the queries and the device
// functions.
#include "u3v_device/adapter.h"

#include <algorithm>

#include "gds_helper/log/log.h"
#include "u3v_device/log_channel.h"
#include "u3v_device/u3v_device_ref.h"
#include "u3v_device/u3vdrv_error_category.h"

namespace u3vdrv {

namespace {

namespace level = gds_helper::log::level;

// Keeps one bus's list of discovered devices in step with what discovery reports, and answers
// look-ups and device functions from it. mutex_ guards devices_ and discovery_enabled_; the ID and
// name are set at construction and need no lock. Look-ups by ID go through find_locked with the
// mutex held, and the result is used or copied before it is released. Records leaving the list are
// first moved to a local vector, so that marking them lost and notifying the listeners happen
// after the unlock.
constexpr std::string_view function_install = "install";
constexpr std::string_view function_device_reset = "device-reset";

std::error_code invalid_argument()
{
    return std::make_error_code(std::errc::invalid_argument);
}

} // namespace

adapter::adapter(const adapter_info& info)
    : id_(info.id), display_name_(info.display_name), bus_number_(info.bus_number)
{
}

void adapter::set_discovery_enabled(bool enabled)
{
    std::lock_guard lock(mutex_);
    discovery_enabled_ = enabled;
}

bool adapter::discovery_enabled() const
{
    std::lock_guard lock(mutex_);
    return discovery_enabled_;
}

// The caller must hold mutex_ and keep it while it uses the result: the pointer goes into
// devices_, which update_from_device_list and clear_devices replace.
const discovered_device* adapter::find_locked(std::string_view device_id) const
{
    const auto found =
        std::find_if(devices_.begin(), devices_.end(), [&](const discovered_device& d) { return d.id() == device_id; });
    return found != devices_.end() ? &*found : nullptr;
}

adapter::expected<std::shared_ptr<u3v_device_ref>> adapter::find_device(std::string_view device_id) const
{
    std::lock_guard lock(mutex_);
    const discovered_device* device = find_locked(device_id);
    // Not an error: the caller gets a successful result holding a null pointer, and must test
    // both.
    if (device == nullptr)
        return std::shared_ptr<u3v_device_ref>();
    if (!device->device_ref())
        return std::unexpected(make_error_code(u3vdrv_errc::unsupported_driver));
    return device->device_ref();
}

std::error_code adapter::execute_device_function(std::string_view device_id, std::string_view function_name,
                                                 std::span<const gds_service::client_token> caller_holds)
{
    // Checked before the lock and the look-up, so a wrong name fails the same way whether or not
    // the device exists.
    if (function_name != function_install && function_name != function_device_reset)
        return invalid_argument();
    std::lock_guard lock(mutex_);
    const discovered_device* device = find_locked(device_id);
    if (device == nullptr)
        return invalid_argument();
    if (function_name == function_install)
        return device->install_driver();
    // Under the mutex: discovery must not drop the camera while it resets.
    const std::shared_ptr<u3v_device_ref> reference = device->device_ref();
    return reference->reset_device(caller_holds);
}

adapter::expected<gds_ipc_interface::device_dyn_info> adapter::get_device_dyn_info(std::string_view device_id) const
{
    std::lock_guard lock(mutex_);
    const discovered_device* device = find_locked(device_id);
    if (device == nullptr)
        return std::unexpected(invalid_argument());
    gds_ipc_interface::device_dyn_info info;
    info.availability = device->availability();
    info.access_owner = device->device_ref()->get_access_owner_name();
    info.stream_channel_owner = device->device_ref()->get_stream_channel_owner_name();
    info.device_node = device->device_ref()->get_usb_node_path();
    return info;
}

std::vector<gds_ipc_interface::device_info> adapter::get_device_info_list() const
{
    // The cameras' infos outside the mutex: an open camera's name is read
    // from it, which may take its whole timeout, and discovery and every
    // client's open and look-up wait for the mutex.
    std::vector<std::shared_ptr<u3v_device_ref>> listed;
    {
        std::lock_guard lock(mutex_);
        listed.reserve(devices_.size());
        for (const discovered_device& device : devices_)
            listed.push_back(device.device_ref());
    }
    std::vector<gds_ipc_interface::device_info> list;
    list.reserve(listed.size());
    // The copied shared_ptrs keep the references alive even when a discovery pass drops their
    // records meanwhile, so the result may include a device that has just gone.
    for (const std::shared_ptr<u3v_device_ref>& device : listed)
        list.push_back(device->get_device_info());
    return list;
}

void adapter::clear_devices()
{
    std::vector<discovered_device> removed;
    {
        std::lock_guard lock(mutex_);
        // Empties devices_ in one step: queries from here on find nothing while the old records
        // are still being marked.
        removed.swap(devices_);
    }
    for (discovered_device& device : removed)
        device.mark_lost();
}

void adapter::update_from_device_list(std::span<const device_candidate> candidates)
{
    std::vector<discovered_device> removed;
    bool notify = false;
    {
        std::lock_guard lock(mutex_);
        // With discovery off and nothing listed there is nothing to add or drop, so the listeners
        // are not told either.
        if (!discovery_enabled_ && devices_.empty())
            return;
        std::vector<discovered_device> updated;
        if (discovery_enabled_) {
            std::vector<const device_candidate*> fresh;
            for (const device_candidate& candidate : candidates) {
                // A camera is recognised by its location, not its ID: one already listed there
                // keeps its record and reference.
                const bool known = std::any_of(devices_.begin(), devices_.end(), [&](const discovered_device& d) {
                    return d.location() == candidate.location;
                });
                if (!known)
                    fresh.push_back(&candidate);
            }
            notify = !fresh.empty();
            for (const device_candidate* candidate : fresh) {
                if (auto device = discovered_device::create(*candidate)) {
                    GDS_LOG(level::info, log_channel, "|{}| added on adapter '{}'", device->id(), id_);
                    // New devices go in ahead of the kept ones below, which decides the record
                    // find_locked meets first when two share an ID.
                    updated.push_back(std::move(*device));
                } else {
                    GDS_LOG(level::warn, log_channel, "Failed to create device for '{}' on adapter '{}'",
                            candidate->location, id_);
                }
            }
        }
        // A record stays when its location is still reported and either discovery is on or the
        // device is held. With discovery off, a plugged-in camera nobody holds is removed and a
        // held one stays; an unplugged one goes even while held.
        for (discovered_device& device : devices_) {
            const bool present = std::any_of(candidates.begin(), candidates.end(), [&](const device_candidate& c) {
                return c.location == device.location();
            });
            // Without waiting for an open under way, which counts as holding.
            const bool held = device.device_ref() && device.device_ref()->held_or_changing();
            (present && (discovery_enabled_ || held) ? updated : removed).push_back(std::move(device));
        }
        devices_ = std::move(updated);
    }
    for (discovered_device& device : removed) {
        GDS_LOG(level::info, log_channel, "Device removed '{}' on adapter '{}'", device.id(), id_);
        device.mark_lost();
    }
    if (!removed.empty())
        notify = true;
    // Destroys the removed records before the listeners run, so this list no longer keeps their
    // references alive by then.
    removed.clear();
    if (notify)
        device_listeners_.notify();
}

} // namespace u3vdrv

// The discovery tests' listener on adapters, device lists and device losses.
#include "discovery_watch.h"

#include <algorithm>

#include <fmt/format.h>

#include "u3v_device/adapter.h"
#include "u3v_device/adapter_enumerator.h"
#include "u3v_device/u3v_device_ref.h"

namespace discovery_test {

namespace {

// Writes driver notifications into a journal and checks at every device list change that a
// reference's lost mark agrees with the list. Listeners chain downward: the adapter listener hooks
// a device listener on each new adapter, and that one hooks a lost listener on each new device
// reference. The vectors adapters_ and references_, guarded by mutex_, keep those objects alive,
// tell which are already hooked, and show the destructor where to unhook.
std::string bus_of(const std::string& location)
{
    // "usb@<bus>.<address> "
    const auto at = location.find('@');
    const auto dot = location.find('.');
    return at == std::string::npos || dot == std::string::npos ? std::string() : location.substr(at + 1, dot - at - 1);
}

} // namespace

discovery_watch::discovery_watch(u3vdrv::adapter_enumerator& driver, journal& out) : driver_(driver), out_(out)
{
    // The same key, this object's address, serves in every list, so nothing has to be stored for
    // removal.
    driver_.adapter_listeners().add(key(), [this] { on_adapters_changed(); });
}

discovery_watch::~discovery_watch()
{
    driver_.adapter_listeners().remove(key());
    std::vector<std::shared_ptr<u3vdrv::adapter>> adapters;
    std::vector<std::shared_ptr<u3vdrv::u3v_device_ref>> references;
    {
        // A thread in a callback holds a list's lock and waits for mutex_. Calling remove() with
        // mutex_ held would take the two in the opposite order and could deadlock, hence the swap.
        std::lock_guard lock(mutex_);
        adapters.swap(adapters_);
        references.swap(references_);
    }
    for (const auto& hub : adapters)
        hub->device_listeners().remove(key());
    for (const auto& reference : references)
        reference->device_lost_listeners().remove(key());
}

std::vector<std::shared_ptr<u3vdrv::u3v_device_ref>> discovery_watch::references_of(const std::string& id) const
{
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<u3vdrv::u3v_device_ref>> found;
    std::copy_if(references_.begin(), references_.end(), std::back_inserter(found),
                 [&](const auto& reference) { return reference->get_id() == id; });
    return found;
}

void discovery_watch::on_adapters_changed()
{
    const auto adapters = driver_.get_adapters();
    std::vector<std::string> ids;
    std::vector<std::shared_ptr<u3vdrv::adapter>> fresh;
    {
        std::lock_guard lock(mutex_);
        for (const auto& hub : adapters) {
            ids.push_back(hub->id());
            // Compared by pointer, not id: a new adapter object with an old id still gets its own
            // listener.
            if (std::find(adapters_.begin(), adapters_.end(), hub) == adapters_.end()) {
                adapters_.push_back(hub);
                fresh.push_back(hub);
            }
        }
    }
    // Outside this object's mutex: the lists call back with their own held.
    for (const auto& hub : fresh) {
        u3vdrv::adapter* watched = hub.get();
        hub->device_listeners().add(key(), [this, watched] { on_devices_changed(*watched); });
    }
    out_.add(fmt::format("adapters: {}", fmt::join(ids, " | ")));
}

void discovery_watch::on_devices_changed(u3vdrv::adapter& hub)
{
    std::vector<std::string> ids;
    std::vector<std::shared_ptr<u3vdrv::u3v_device_ref>> listed;
    for (const auto& info : hub.get_device_info_list()) {
        ids.push_back(info.id);
        // An id without a reference still reaches the journal line but is left out of the check.
        if (auto reference = hub.find_device(info.id); reference && *reference)
            listed.push_back(*reference);
    }
    const std::string bus = std::to_string(hub.bus_number());
    std::vector<std::string> violations;
    std::vector<std::shared_ptr<u3vdrv::u3v_device_ref>> fresh;
    {
        std::lock_guard lock(mutex_);
        for (const auto& reference : listed) {
            if (std::find(references_.begin(), references_.end(), reference) == references_.end()) {
                references_.push_back(reference);
                fresh.push_back(reference);
            }
        }
        for (const auto& reference : references_) {
            // The list covers one adapter only, so references on other buses would wrongly look
            // removed.
            if (bus_of(reference->get_usb_location_name()) != bus)
                continue;
            const bool is_listed = std::find(listed.begin(), listed.end(), reference) != listed.end();
            // The two flags must be opposites: unlisted and not lost, or listed and lost, is a
            // violation.
            if (is_listed == reference->is_device_lost())
                violations.push_back(fmt::format("VIOLATION {} {} listed={} lost={}", reference->get_id(),
                                                 reference->get_usb_location_name(), is_listed,
                                                 reference->is_device_lost()));
        }
    }
    for (const auto& reference : fresh) {
        u3vdrv::u3v_device_ref* watched = reference.get();
        const std::string location = reference->get_usb_location_name();
        reference->device_lost_listeners().add(key(), [this, watched, location] {
            out_.add(fmt::format("lost {} {}", watched->get_id(), location));
        });
    }
    for (auto& violation : violations)
        out_.add(std::move(violation));
    out_.add(fmt::format("devices@{}: {}", bus, fmt::join(ids, ", ")));
}

} // namespace discovery_test

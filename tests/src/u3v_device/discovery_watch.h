// Listens to a driver object the way the service's system and interface
// objects do, and writes what it hears into a journal:
//   "adapters: <id> | <id>"            after the adapter list changed;
//   "devices@<bus>: <id>, <id>"        after an adapter's device list changed;
//   "lost <id> <location>"             when a device reference is told it is lost;
//   "VIOLATION ..."                    when a device listener finds a device
//                                      gone from its list that is not yet
//                                      marked lost, or a listed one that is.
// It keeps every device reference it saw, so that removed ones can be checked.
//
// Must be destroyed before the driver object: it removes its listeners there.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "discovery_journal.h"

namespace u3vdrv {
class adapter;
class adapter_enumerator;
class u3v_device_ref;
} // namespace u3vdrv

namespace discovery_test {

class discovery_watch {
public:
    discovery_watch(u3vdrv::adapter_enumerator& driver, journal& out);
    ~discovery_watch();
    discovery_watch(const discovery_watch&) = delete;
    discovery_watch& operator=(const discovery_watch&) = delete;

    // Every reference seen so far with this id, oldest first.
    std::vector<std::shared_ptr<u3vdrv::u3v_device_ref>> references_of(const std::string& id) const;

private:
    void on_adapters_changed();
    void on_devices_changed(u3vdrv::adapter& hub);
    std::uint64_t key() const { return reinterpret_cast<std::uintptr_t>(this); }

    u3vdrv::adapter_enumerator& driver_;
    journal& out_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<u3vdrv::adapter>> adapters_;
    std::vector<std::shared_ptr<u3vdrv::u3v_device_ref>> references_;
};

} // namespace discovery_test

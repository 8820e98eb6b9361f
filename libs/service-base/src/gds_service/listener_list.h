// A list of keyed callbacks that an owner notifies after something changed
// (the adapter list, an adapter's device list, a device that was lost).
// Listeners add themselves under a key of their own (usually their address)
// and remove themselves by that key.
//
// A callback may add or remove entries of the same list while it is being
// called (the mutex is recursive). A removal asked for during a notification
// takes effect when the notification ends; until then the removed entry is
// no longer called, so an owner that removes itself and goes away is never
// called again. An entry added during a notification is first called by the
// next one. Any thread may add, remove and notify.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace gds_service {

class listener_list {
public:
    using callback = std::function<void()>;

    void add(std::uint64_t key, callback function);
    void remove(std::uint64_t key);
    // Calls every entry in the order it was added, without arguments.
    void notify();
    std::size_t size() const;

private:
    struct entry {
        std::uint64_t key;
        callback function;
    };

    // With the mutex held, after a notification.
    void apply_pending_removals();
    bool removal_pending(std::uint64_t key) const;

    mutable std::recursive_mutex mutex_;
    bool notifying_ = false;
    std::vector<entry> entries_;
    std::vector<std::uint64_t> pending_removals_;
};

} // namespace gds_service

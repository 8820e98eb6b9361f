// A list of keyed callbacks that an owner notifies after something changed
// (the adapter list, an adapter's device list, a device that was lost, a
// device event). Listeners add themselves under a key of their own (usually
// their address) and remove themselves by that key.
//
// A callback may add or remove entries of the same list while it is being
// called (the mutex is recursive). A removal asked for during a notification
// takes effect when the notification ends; until then the removed entry is
// no longer called, so an owner that removes itself and goes away is never
// called again. An entry added during a notification is first called by the
// next one. Any thread may add, remove and notify; a removal from another
// thread waits until a running notification has ended.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace gds_service {

template <class... Args>
class basic_listener_list {
public:
    using callback = std::function<void(const Args&...)>;

    void add(std::uint64_t key, callback function)
    {
        std::lock_guard lock(mutex_);
        entries_.push_back({key, std::move(function)});
    }

    void remove(std::uint64_t key)
    {
        std::lock_guard lock(mutex_);
        if (notifying_) {
            pending_removals_.push_back(key);
            return;
        }
        std::erase_if(entries_, [key](const entry& e) { return e.key == key; });
    }

    // Calls every entry in the order it was added.
    void notify(const Args&... arguments)
    {
        std::lock_guard lock(mutex_);
        const bool outermost = !notifying_;
        notifying_ = true;
        // By index over the entries present at the start: a callback may append
        // (which moves the vector) and must not see its own addition called now.
        const std::size_t count = entries_.size();
        for (std::size_t i = 0; i < count && i < entries_.size(); ++i) {
            if (removal_pending(entries_[i].key))
                continue;
            // A copy: the callback may grow the vector and move the original away.
            const callback function = entries_[i].function;
            if (function)
                function(arguments...);
        }
        if (outermost) {
            notifying_ = false;
            apply_pending_removals();
        }
    }

    std::size_t size() const
    {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }

private:
    struct entry {
        std::uint64_t key;
        callback function;
    };

    // With the mutex held, after a notification.
    void apply_pending_removals()
    {
        if (pending_removals_.empty())
            return;
        std::erase_if(entries_, [this](const entry& e) { return removal_pending(e.key); });
        pending_removals_.clear();
    }

    bool removal_pending(std::uint64_t key) const
    {
        return std::find(pending_removals_.begin(), pending_removals_.end(), key) != pending_removals_.end();
    }

    mutable std::recursive_mutex mutex_;
    bool notifying_ = false;
    std::vector<entry> entries_;
    std::vector<std::uint64_t> pending_removals_;
};

/// The lists whose callbacks take no arguments.
using listener_list = basic_listener_list<>;

} // namespace gds_service

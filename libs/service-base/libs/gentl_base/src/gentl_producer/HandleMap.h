// The process-wide table of every handle given to the consumer. Entries hold
// weak references only: objects belong to their parent modules, and the map
// merely tells an entry point whether a handle still names a live object of
// the expected kind. A consumer holds few handles, so the table is a vector
// searched linearly under a reader-writer lock. Module locks are taken before
// this lock; no module operation runs while it is held.
#pragma once

#include "gentl_producer/HandleType.h"
#include "gentl_producer/IHandleTarget.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

namespace GenTL::Producer {

class HandleMap {
public:
    struct Entry {
        /// The value given to the consumer: the address of the object's IHandleTarget part.
        const void* handle = nullptr;
        /// For the dump only.
        std::string name;
        std::weak_ptr<IHandleTarget> target;
        int32_t type = 0;
    };

    /// The handle of an object: the address of its IHandleTarget part.
    static void* handle_of(const IHandleTarget& target) noexcept
    {
        return const_cast<IHandleTarget*>(&target);
    }

    /// Appends an entry and returns the handle. Entries of dead objects are
    /// dropped first, so a new object at a reused address is never hidden
    /// behind the stale entry of an old one.
    void* add(std::string name, const std::shared_ptr<IHandleTarget>& target, HandleType type);

    /// The live object under the handle with its type; an entry whose object
    /// died gives an empty reference with the entry's type; no entry, (empty, 0).
    std::pair<std::shared_ptr<IHandleTarget>, int32_t> find(const void* handle) const;

    /// The first entry with the handle whose object is alive, else the first
    /// dead one, else null. The caller holds the read lock (lock_shared).
    const Entry* find_unlocked(const void* handle) const noexcept;

    /// Erases the first live entry with the handle (else the first dead one),
    /// keeping the order of the others; nothing when there is none.
    void remove(const void* handle);

    /// Logs every entry at warning level on the general logger ("{} handles
    /// left alive:", then one line per entry) and returns their number.
    size_t dump();

    /// Drops every entry (the last GCCloseLib).
    void clear();

    size_t size() const;

    std::shared_lock<std::shared_mutex> lock_shared() const { return std::shared_lock(mutex_); }

private:
    std::vector<Entry>::const_iterator locate(const void* handle) const noexcept;

    mutable std::shared_mutex mutex_;
    std::vector<Entry> entries_;
};

/// The map's dump (the HandleMapCount export).
size_t dump_handle_map(HandleMap& map);

} // namespace GenTL::Producer

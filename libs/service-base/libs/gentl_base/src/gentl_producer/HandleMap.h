// The process-wide table of every handle given to the consumer. Entries hold
// weak references only: objects belong to their parent modules, and the map
// merely tells an entry point whether a handle still names a live object of
// the expected kind. A handle is a number the map counts up and never gives
// twice while the library is loaded (not an object's address): the stale
// handle of a closed object answers GC_ERR_INVALID_HANDLE, even when the
// object, or another at its address, is opened again. The table is a vector
// kept in handle order (handles only grow), searched by bisection under a
// reader-writer lock. Module locks are taken before this lock; no module
// operation runs while it is held.
//
// The lifetime rule of every module (system, interface, device, data stream,
// remote port, event; buffers are reached only through their stream's handle):
//  1. Every consumer call on a handle runs inside the entry's call gate, from
//     its lookup (enter) to its return.
//  2. A module's close first shuts the gate of its handle: from then on the
//     handle answers GC_ERR_INVALID_HANDLE.
//  3. It wakes what may wait inside for long (an event's waiters end with
//     GC_ERR_ABORT), then waits until the calls already inside have left.
//     The closer holds no module lock while it waits.
//  4. It closes its children the same way, each before its parent goes on:
//     a system its interfaces, an interface its devices, a device its data
//     streams, its remote port and its events, a stream its buffers and its
//     events.
//  5. Only then is the module taken apart. No consumer thread can be inside
//     it any more, so a child's plain reference to its parent is never used
//     after the parent is gone.
//  6. A module object that its parent keeps from one open to the next (a
//     device's data stream) is opened again only once no entry of its old
//     handle is left (has_live_entry): a second closer of the old handle may
//     still be in it, and the new opening must be neither taken apart by that
//     close nor hidden from its parent's close, which waits only for the
//     calls through the entry it finds.
#pragma once

#include "gentl_producer/CallGate.h"
#include "gentl_producer/HandleType.h"
#include "gentl_producer/IHandleTarget.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

namespace GenTL::Producer {

class HandleMap {
public:
    struct Entry {
        /// The value given to the consumer: a number never given before.
        const void* handle = nullptr;
        /// For the dump only.
        std::string name;
        std::weak_ptr<IHandleTarget> target;
        int32_t type = 0;
        /// Shut by the close of the handle; shared with the calls inside.
        std::shared_ptr<CallGate> gate;
    };

    /// The object under a handle with the call's place inside its gate.
    struct Entered {
        std::shared_ptr<IHandleTarget> target;
        int32_t type = 0;
        CallTicket ticket;
    };

    /// The handle the map gave the object last (null before the first).
    static void* handle_of(const IHandleTarget& target) noexcept
    {
        return reinterpret_cast<void*>(target.handle_value_.load(std::memory_order_acquire));
    }

    /// Appends an entry under a new handle, which the object keeps from now
    /// on (handle_of), and returns it. Entries of dead objects are dropped
    /// first.
    void* add(std::string name, const std::shared_ptr<IHandleTarget>& target, HandleType type);

    /// A new handle from the same process-wide count, for objects that a
    /// module keeps in a table of its own (a stream's buffers): never given
    /// before, never equal to a module's handle, and greater than every
    /// handle given before it.
    static void* new_handle() noexcept;

    /// The live object under the handle with its type; an entry whose object
    /// died gives an empty reference with the entry's type; no entry, (empty, 0).
    std::pair<std::shared_ptr<IHandleTarget>, int32_t> find(const void* handle) const;

    /// The entry of the handle, else null. The caller holds the read lock (lock_shared).
    const Entry* find_unlocked(const void* handle) const noexcept;

    /// Whether the entry of the handle names a live object: open, or closed
    /// with a call still inside (a closer's own included). A call lets go of
    /// the object before it leaves the gate, so once this answers false no
    /// call made through the handle holds or runs in the object.
    bool has_live_entry(const void* handle) const;

    /// The live object under the handle, the call entered into its gate; an
    /// empty target when there is none, it died or its handle is being closed.
    Entered enter(const void* handle) const;

    /// Closes the handle by the lifetime rule above: shuts its gate, runs `wake` and waits until
    /// the calls of other threads inside have left. The entry, shut, stays
    /// until the last call leaves (the closer's own, when it closes from
    /// inside a call on the handle), so a second closer waits for that call
    /// too; then it is erased, keeping the order of the others. False when
    /// there is no entry. Never call it holding a lock that a call on the
    /// handle may take.
    bool close(const void* handle, const std::function<void()>& wake = {});
    /// close without a wake.
    void remove(const void* handle) { (void)close(handle); }

    /// Logs every entry at warning level on the general logger ("{} handles
    /// left alive:", then one line per entry) and returns their number.
    size_t dump();

    /// Drops every entry (the last GCCloseLib).
    void clear();

    size_t size() const;

    std::shared_lock<std::shared_mutex> lock_shared() const { return std::shared_lock(mutex_); }

private:
    /// Erases the entry of a shut gate that the last call left.
    static void erase_emptied(void* map, const CallGate* gate);
    void erase_gate(const CallGate* gate);

    /// The entry of the handle, else end().
    std::vector<Entry>::const_iterator locate(const void* handle) const noexcept;

    mutable std::shared_mutex mutex_;
    std::vector<Entry> entries_;
};

/// The map's dump (the HandleMapCount export).
size_t dump_handle_map(HandleMap& map);

} // namespace GenTL::Producer

// Counts the module objects that are alive, by class, so that a debugging
// consumer can see what outlived its handles. Slots are keyed by the identity
// of each class's one static name string. It lives inside the library state;
// while no state exists it is switched off and counts nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <vector>

namespace GenTL::Producer::Util {

class TrackedObject;

class ObjectTracker {
public:
    static constexpr size_t slot_count = 32;

    /// Adds the object to its class's slot (the first free slot for a new
    /// class); untracked when all 32 slots hold other classes or when off.
    void add(const char* class_name, const TrackedObject* object);
    /// Removes every occurrence of the object from its class's slot.
    void remove(const char* class_name, const TrackedObject* object);
    /// Writes "{} objects left alive" and one row per named slot to `out` when
    /// any object is alive; returns the total.
    size_t report(std::FILE* out = stderr) const;

    /// Starts counting afresh with empty slots (a new library state).
    void start();
    /// Forgets everything and counts nothing until the next start (the state is gone).
    void stop();

private:
    struct Slot {
        const char* class_name = nullptr;
        std::vector<const TrackedObject*> objects;
    };

    mutable std::mutex mutex_;
    bool counting_ = false;
    std::array<Slot, slot_count> slots_;
};

} // namespace GenTL::Producer::Util

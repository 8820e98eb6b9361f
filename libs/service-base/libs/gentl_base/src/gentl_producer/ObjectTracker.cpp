// The live-object counter behind ObjectTrackerCount.
#include "gentl_producer/ObjectTracker.h"

#include <fmt/core.h>

#include <algorithm>

namespace GenTL::Producer::Util {

// Records live objects by class in a table of slots, with one mutex around every operation.
// Objects are added only between start and stop, and both of these empty the table. A class takes
// the first free slot at its first object and keeps it until the next start or stop; with no slot
// free, the object goes uncounted.
void ObjectTracker::add(const char* class_name, const TrackedObject* object)
{
    std::lock_guard lock(mutex_);
    if (!counting_)
        return;
    for (Slot& slot : slots_) {
        // Compares the addresses of the names, not their text, so a class must pass the same
        // pointer each time, also to remove.
        if (slot.class_name == class_name) {
            slot.objects.push_back(object);
            return;
        }
    }
    for (Slot& slot : slots_) {
        if (slot.class_name == nullptr) {
            slot.class_name = class_name;
            slot.objects.push_back(object);
            return;
        }
    }
}

// Does not look at counting_: an object that was never added, or was dropped by start or stop, is
// not found and nothing changes.
void ObjectTracker::remove(const char* class_name, const TrackedObject* object)
{
    std::lock_guard lock(mutex_);
    for (Slot& slot : slots_) {
        if (slot.class_name == class_name) {
            std::erase(slot.objects, object);
            return;
        }
    }
}

size_t ObjectTracker::report(std::FILE* out) const
{
    std::lock_guard lock(mutex_);
    size_t total = 0;
    for (const Slot& slot : slots_)
        total += slot.objects.size();
    if (total != 0) {
        fmt::print(out, "{} objects left alive\n", total);
        for (const Slot& slot : slots_) {
            // A class whose objects are all gone still has its name here and is listed with 0.
            if (slot.class_name != nullptr)
                fmt::print(out, "  {}: {}\n", slot.class_name, slot.objects.size());
        }
        std::fflush(out);
    }
    return total;
}

void ObjectTracker::start()
{
    std::lock_guard lock(mutex_);
    slots_ = {};
    counting_ = true;
}

void ObjectTracker::stop()
{
    std::lock_guard lock(mutex_);
    slots_ = {};
    counting_ = false;
}

} // namespace GenTL::Producer::Util

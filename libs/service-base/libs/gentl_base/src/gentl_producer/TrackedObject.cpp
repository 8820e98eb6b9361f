// Registration of tracked objects with the current library state's tracker.
#include "gentl_producer/TrackedObject.h"

#include "gentl_producer/LibraryState.h"

namespace GenTL::Producer::Util {

TrackedObject::TrackedObject(const char* class_name) : class_name_(class_name)
{
    if (LibraryState* state = current_library_state())
        state->object_tracker.add(class_name_, this);
}

TrackedObject::~TrackedObject()
{
    // The tracker outlives every state, so this is safe even after the last
    // GCCloseLib; an object the tracker forgot is simply not found.
    if (LibraryState* state = current_library_state())
        state->object_tracker.remove(class_name_, this);
}

} // namespace GenTL::Producer::Util

// The producer library's life cycle: the state that the first GCInitLib or
// GCInitLibShared brings into being and the last GCCloseLib takes away (the
// handle map, the object tracker, the system factory, the open systems), the
// initialisation count and mode, and the system open and close operations.
//
// The state's storage is emptied, not freed, by the last GCCloseLib: a call
// still running on another thread, or the destructor of a module object that
// outlives the close, may be using the handle map or the tracker at that
// moment. It is freed when the library is unloaded after its last close has
// finished; a process that ends during a close, or without one, leaves it.
#pragma once

#include "gentl_producer/Error.h"
#include "gentl_producer/HandleMap.h"
#include "gentl_producer/ObjectTracker.h"
#include "gentl_producer/gentl_api.h"

#include <memory>
#include <mutex>
#include <vector>

namespace GenTL::Producer {

class ISystem;
class ISystemFactory;

struct LibraryState {
    Util::ObjectTracker object_tracker;
    HandleMap handle_map;
    std::unique_ptr<ISystemFactory> system_factory;
    /// In opening order.
    std::vector<std::shared_ptr<ISystem>> open_systems;

    LibraryState();
    ~LibraryState();
};

/// Serialises initialisation, close, opening and closing of systems and GCGetInfo.
std::mutex& library_mutex();

/// The current state, created when there is none. Call with library_mutex held.
LibraryState& library_state();
/// The state's factory, created when there is none; null when it cannot be
/// made. Call with library_mutex held.
ISystemFactory* ensure_system_factory(LibraryState& state);
/// The current state or null; never creates one. Safe from any thread.
LibraryState* current_library_state() noexcept;

/// The state's handle map; an empty one while there is no state.
HandleMap& handle_map() noexcept;

/// True between a successful initialisation and the matching last close.
bool is_initialized() noexcept;
/// True after GCInitLib, false after GCInitLibShared; kept across GCCloseLib.
bool relax_buf_announce_min() noexcept;

/// The bodies of the library exports, run inside the call frame.
Error init_library_exclusive();
Error init_library_shared();
Error close_library();

/// The core of TLOpen: a new system from the factory, registered as "system".
Error open_system(TL_HANDLE* phTL);
/// The core of TLClose: closes the system (its handle, its interfaces, its
/// events) and forgets it.
Error close_system(const std::shared_ptr<ISystem>& system);

} // namespace GenTL::Producer

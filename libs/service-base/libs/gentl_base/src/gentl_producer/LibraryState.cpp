// Initialisation, close and the open systems of the producer library.
#include "gentl_producer/LibraryState.h"

#include "gentl_producer/ISystem.h"
#include "gentl_producer/ISystemFactory.h"
#include "gentl_producer/SystemFactoryCreation.h"

#include <atomic>
#include <memory>

namespace GenTL::Producer {
namespace {

// The storage of the state and its mutex. Not freed by GCCloseLib (see the
// header); freed when the library is unloaded after the consumer closed it.
struct ProcessState {
    /// Held across a whole initialisation or close of the library, which
    /// waits for the calls inside the modules it closes: no call takes it.
    std::mutex life_mutex;
    std::mutex library_mutex;
    LibraryState state;
};

std::atomic<ProcessState*> g_process{nullptr};
std::atomic<LibraryState*> g_current_state{nullptr};
std::atomic<int32_t> g_init_count{0};
// Initialisations and closes of the library under way. A close counts the
// library closed at its start, and then still takes the modules apart and
// waits for the calls inside them: the storage must outlive it.
std::atomic<int32_t> g_life_changes{0};

/// Counts an initialisation or close as under way for its whole run.
class LifeChange {
public:
    LifeChange() noexcept { g_life_changes.fetch_add(1, std::memory_order_acq_rel); }
    ~LifeChange() { g_life_changes.fetch_sub(1, std::memory_order_acq_rel); }
    LifeChange(const LifeChange&) = delete;
    LifeChange& operator=(const LifeChange&) = delete;
};

ProcessState& process()
{
    if (ProcessState* existing = g_process.load(std::memory_order_acquire))
        return *existing;
    auto made = std::make_unique<ProcessState>();
    ProcessState* expected = nullptr;
    if (g_process.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel))
        return *made.release();
    return *expected;
}

LibraryState& storage()
{
    return process().state;
}

// Runs when the library is unloaded (dlclose) or the process ends. A consumer
// that closed the library has no call running in it any more, so the storage
// can go; one that exits without GCCloseLib, or while a GCCloseLib still runs
// on another thread, may still have threads inside, so then the storage is
// left to the end of the process.
struct ReleaseAtUnload {
    ReleaseAtUnload() = default;
    ReleaseAtUnload(const ReleaseAtUnload&) = delete;
    ReleaseAtUnload& operator=(const ReleaseAtUnload&) = delete;
    ~ReleaseAtUnload()
    {
        if (g_init_count.load(std::memory_order_acquire) == 0 && g_life_changes.load(std::memory_order_acquire) == 0)
            delete g_process.exchange(nullptr, std::memory_order_acq_rel);
    }
};
const ReleaseAtUnload g_release_at_unload;
bool g_exclusive_init = false; // guarded by library_mutex
std::atomic<bool> g_relax_buf_announce_min{false};

Error missing_factory()
{
    return {GC_ERR_ERROR, "Internal Error: g_pSystemFactory == nullptr"};
}

// A system's close by the rule in HandleMap.h: its handle stops taking calls,
// the calls inside end, its interfaces and events close. The caller lets go
// of the system afterwards.
void close_system_module(ISystem& system) noexcept
{
    try {
        handle_map().close(HandleMap::handle_of(system));
        system.close_children();
    } catch (...) {
        // The library closes whatever one system does: the others and the
        // state must still go.
    }
}

} // namespace

LibraryState::LibraryState() = default;
LibraryState::~LibraryState() = default;

std::mutex& library_mutex()
{
    return process().library_mutex;
}

LibraryState& library_state()
{
    LibraryState& state = storage();
    if (g_current_state.load(std::memory_order_acquire) == nullptr) {
        state.object_tracker.start();
        g_current_state.store(&state, std::memory_order_release);
    }
    return state;
}

ISystemFactory* ensure_system_factory(LibraryState& state)
{
    if (!state.system_factory)
        state.system_factory.reset(u3vdrv::gentl::create_system_factory());
    return state.system_factory.get();
}

LibraryState* current_library_state() noexcept
{
    return g_current_state.load(std::memory_order_acquire);
}

HandleMap& handle_map() noexcept
{
    // One map for the process: emptied with the state, so a search finds
    // nothing and a removal does nothing while there is none.
    return storage().handle_map;
}

bool is_initialized() noexcept
{
    return g_init_count.load(std::memory_order_acquire) > 0;
}

bool relax_buf_announce_min() noexcept
{
    return g_relax_buf_announce_min.load(std::memory_order_relaxed);
}

Error init_library_exclusive()
{
    const LifeChange under_way;
    std::lock_guard life(process().life_mutex);
    std::lock_guard lock(library_mutex());
    if (g_init_count.load(std::memory_order_relaxed) > 0)
        return {GC_ERR_RESOURCE_IN_USE, "GCInitLib called twice"};
    if (ensure_system_factory(library_state()) == nullptr)
        return missing_factory();
    g_init_count.fetch_add(1, std::memory_order_acq_rel);
    g_exclusive_init = true;
    g_relax_buf_announce_min.store(true, std::memory_order_relaxed);
    return {};
}

Error init_library_shared()
{
    const LifeChange under_way;
    std::lock_guard life(process().life_mutex);
    std::lock_guard lock(library_mutex());
    if (g_exclusive_init)
        return {GC_ERR_RESOURCE_IN_USE, "GCInitLib has been called, initialized in exclusive mode"};
    if (ensure_system_factory(library_state()) == nullptr)
        return missing_factory();
    g_init_count.fetch_add(1, std::memory_order_acq_rel);
    g_relax_buf_announce_min.store(false, std::memory_order_relaxed);
    return {};
}

Error close_library()
{
    const LifeChange under_way;
    std::lock_guard life(process().life_mutex);
    LibraryState* state = nullptr;
    std::vector<std::shared_ptr<ISystem>> systems;
    {
        std::lock_guard lock(library_mutex());
        if (g_init_count.load(std::memory_order_relaxed) == 0)
            return {GC_ERR_NOT_INITIALIZED, std::string{}};
        if (g_init_count.fetch_sub(1, std::memory_order_acq_rel) != 1)
            return {};
        g_exclusive_init = false;
        state = g_current_state.load(std::memory_order_acquire);
        if (state == nullptr)
            return {};
        systems = std::move(state->open_systems);
        state->open_systems.clear();
    }
    // Without the library mutex: a TLClose running on another thread needs
    // it to finish, and these closes wait for such calls.
    for (const std::shared_ptr<ISystem>& system : systems)
        close_system_module(*system);
    // The systems go here (their threads are joined), unless a call that
    // entered before the close still holds one: it lets go as it returns.
    systems.clear();
    std::lock_guard lock(library_mutex());
    g_current_state.store(nullptr, std::memory_order_release);
    // Taken apart in the order of the state's life: factory, handles, tracker.
    state->system_factory.reset();
    state->handle_map.clear();
    state->object_tracker.stop();
    return {};
}

Error open_system(TL_HANDLE* phTL)
{
    std::lock_guard lock(library_mutex());
    // Checked again under the mutex: a GCCloseLib may have begun since the export's check.
    if (!is_initialized())
        return {GC_ERR_NOT_INITIALIZED, std::string{}};
    LibraryState& state = library_state();
    if (g_exclusive_init && !state.open_systems.empty())
        return {GC_ERR_RESOURCE_IN_USE, "Module already opened"};
    if (ensure_system_factory(state) == nullptr)
        return missing_factory();
    Expected<std::shared_ptr<ISystem>> made = state.system_factory->make_system();
    if (!made)
        return std::move(made.error());
    std::shared_ptr<ISystem> system = std::move(*made);
    if (!system)
        return {GC_ERR_ERROR, "Internal Error: the system factory made no system"};
    state.open_systems.push_back(system);
    *phTL = state.handle_map.add("system", system, HandleType::System);
    try {
        // The consumer's first look at the system finds its interfaces listed.
        (void)system->UpdateInterfaceList(nullptr, 0);
    } catch (...) {
    }
    return {};
}

Error close_system(const std::shared_ptr<ISystem>& system)
{
    close_system_module(*system);
    std::lock_guard lock(library_mutex());
    if (LibraryState* state = current_library_state())
        std::erase(state->open_systems, system);
    return {};
}

} // namespace GenTL::Producer

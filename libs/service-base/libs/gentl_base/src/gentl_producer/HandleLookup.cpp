// The typed handle lookups of the entry points.
#include "gentl_producer/HandleLookup.h"

#include "gentl_producer/HandleMap.h"
#include "gentl_producer/IDataStream.h"
#include "gentl_producer/IDevice.h"
#include "gentl_producer/IEvent.h"
#include "gentl_producer/IEventSource.h"
#include "gentl_producer/IInterface.h"
#include "gentl_producer/IPort.h"
#include "gentl_producer/ISystem.h"
#include "gentl_producer/LibraryState.h"

namespace GenTL::Producer {
namespace {

// Turns a raw handle into a Held object in two ways: lookup_typed for the handle kinds with their
// own type id, lookup_facet for side interfaces of a module. Both test the library state, then
// null, then enter the handle's gate through the map, and on success move the ticket into the Held
// they return. LookupTexts carries the two messages that differ per lookup.
struct LookupTexts {
    const char* null_handle;
    const char* unresolved;
};

template <typename T>
Lookup<T> lookup_typed(const void* handle, HandleType own_type, LookupTexts texts)
{
    if (!is_initialized())
        return std::unexpected(Error{GC_ERR_NOT_INITIALIZED, std::string{}});
    if (handle == nullptr)
        return std::unexpected(Error{GC_ERR_INVALID_HANDLE, texts.null_handle});
    HandleMap::Entered entered = handle_map().enter(handle);
    // An empty target stands for three cases alike: no entry, a dead object, or a handle whose
    // gate is shut. They all end in the unresolved text.
    if (entered.target) {
        // The type id guarantees the dynamic type: only the module of that
        // kind registers it, so the cheap cast is safe.
        if (entered.type == static_cast<int32_t>(own_type))
            return Held<T>(std::static_pointer_cast<T>(std::move(entered.target)), std::move(entered.ticket));
        // A different id is not refused yet, as the object may still implement T. A device handle
        // (id 6) given to lookup_system (id 4) lands here; unless its object is also an ISystem,
        // the cast gives null and the text is "hTL is invalid".
        if (auto converted = std::dynamic_pointer_cast<T>(entered.target))
            return Held<T>(std::move(converted), std::move(entered.ticket));
    }
    return std::unexpected(Error{GC_ERR_INVALID_HANDLE, texts.unresolved});
}

// Ports and event sources are side interfaces of modules: the entry's object
// is converted as it was found.
template <typename T>
Lookup<T> lookup_facet(const void* handle, LookupTexts texts)
{
    if (!is_initialized())
        return std::unexpected(Error{GC_ERR_NOT_INITIALIZED, std::string{}});
    if (handle == nullptr)
        return std::unexpected(Error{GC_ERR_INVALID_HANDLE, texts.null_handle});
    HandleMap::Entered entered = handle_map().enter(handle);
    if (entered.target) {
        // IEventSource does not derive from IHandleTarget, so it takes a run-time cross-cast to
        // reach it. The aliasing constructor then points at the facet while sharing ownership of
        // the whole object.
        if (T* facet = dynamic_cast<T*>(entered.target.get()))
            return Held<T>(std::shared_ptr<T>(entered.target, facet), std::move(entered.ticket));
    }
    return std::unexpected(Error{GC_ERR_INVALID_HANDLE, texts.unresolved});
}

} // namespace

Lookup<ISystem> lookup_system(TL_HANDLE hTL)
{
    return lookup_typed<ISystem>(hTL, HandleType::System, {"hTL == nullptr", "hTL is invalid"});
}

Lookup<IInterface> lookup_interface(IF_HANDLE hIface)
{
    return lookup_typed<IInterface>(hIface, HandleType::Interface, {"hIface == nullptr", "Unknown hIface"});
}

Lookup<IDevice> lookup_device(DEV_HANDLE hDevice)
{
    return lookup_typed<IDevice>(hDevice, HandleType::Device, {"hDevice == nullptr", "Unknown hDevice"});
}

Lookup<IDataStream> lookup_data_stream(DS_HANDLE hDataStream)
{
    return lookup_typed<IDataStream>(hDataStream, HandleType::DataStream,
                                     {"hDataStream == nullptr", "Unknown hDataStream"});
}

Lookup<IDataStream> lookup_data_stream(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer)
{
    // Repeats the first two checks so their errors keep precedence: with both handles null the
    // text is "hDataStream == nullptr". A null hBuffer is reported before the stream handle is
    // looked up, even when that handle is stale.
    if (is_initialized() && hDataStream != nullptr && hBuffer == nullptr)
        return std::unexpected(Error{GC_ERR_INVALID_HANDLE, "hBuffer == nullptr"});
    return lookup_data_stream(hDataStream);
}

Lookup<IEvent> lookup_event(EVENT_HANDLE hEvent)
{
    return lookup_typed<IEvent>(hEvent, HandleType::Event, {"hEvent == nullptr", "Unknown hEvent"});
}

Lookup<IEventSource> lookup_event_source(EVENTSRC_HANDLE hEventSrc)
{
    return lookup_facet<IEventSource>(hEventSrc, {"hEventSrc == nullptr", "Unknown hEventSrc"});
}

Lookup<IPort> lookup_port(PORT_HANDLE hPort)
{
    return lookup_facet<IPort>(hPort, {"hPort == nullptr", "Unknown hPort"});
}

} // namespace GenTL::Producer

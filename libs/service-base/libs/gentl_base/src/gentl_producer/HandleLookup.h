// Turns the handles a consumer passes into module objects. Each lookup checks
// that the library is initialised, rejects a null handle, and accepts a live
// object that is (or converts to) the wanted interface; every failure is
// -1002 or -1006 with the lookup's own text. The reference it returns keeps
// the object alive for the rest of the call, whatever another thread closes.
#pragma once

#include "gentl_producer/Error.h"
#include "gentl_producer/gentl_api.h"

#include <memory>
#include <utility>

namespace GenTL::Producer {

class ISystem;
class IInterface;
class IDevice;
class IDataStream;
class IEvent;
class IEventSource;
class IPort;

template <typename T>
using Lookup = Expected<std::shared_ptr<T>>;

Lookup<ISystem> lookup_system(TL_HANDLE hTL);
Lookup<IInterface> lookup_interface(IF_HANDLE hIface);
Lookup<IDevice> lookup_device(DEV_HANDLE hDevice);
Lookup<IDataStream> lookup_data_stream(DS_HANDLE hDataStream);
/// Also rejects a null buffer handle; the stream resolves the buffer itself.
Lookup<IDataStream> lookup_data_stream(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer);
Lookup<IEvent> lookup_event(EVENT_HANDLE hEvent);
/// Any live module handle whose object is also an event source.
Lookup<IEventSource> lookup_event_source(EVENTSRC_HANDLE hEventSrc);
/// Any live module handle whose object is also a port (every module is one),
/// and the remote device port.
Lookup<IPort> lookup_port(PORT_HANDLE hPort);

/// Runs `call` on the object a lookup found, or passes the lookup's error on.
template <typename T, typename Call>
Error with_found(Lookup<T> found, Call&& call)
{
    if (!found)
        return std::move(found.error());
    return std::forward<Call>(call)(**found);
}

} // namespace GenTL::Producer

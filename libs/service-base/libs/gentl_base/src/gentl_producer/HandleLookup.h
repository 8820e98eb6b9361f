// Turns the handles a consumer passes into module objects. Each lookup checks
// that the library is initialised, rejects a null handle, and accepts a live
// object that is (or converts to) the wanted interface; every failure is
// -1002 or -1006 with the lookup's own text. What it returns keeps the object
// alive and the call inside the handle's gate for the rest of the call, so a
// close on another thread waits for the call before it takes the module apart
// (the rule in HandleMap.h).
#pragma once

#include "gentl_producer/CallGate.h"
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

/// A module object held for one call: the owning reference and the call's
/// place inside the handle's gate. The reference goes first, so the object
/// is never let go after the gate lets its closer on.
template <typename T>
class Held {
public:
    Held(std::shared_ptr<T> object, CallTicket ticket) : ticket_(std::move(ticket)), object_(std::move(object)) {}

    T& operator*() const noexcept { return *object_; }
    T* operator->() const noexcept { return object_.get(); }
    T* get() const noexcept { return object_.get(); }
    const std::shared_ptr<T>& shared() const noexcept { return object_; }

private:
    CallTicket ticket_;
    std::shared_ptr<T> object_;
};

template <typename T>
using Lookup = Expected<Held<T>>;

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

// What a module offers for GCRegisterEvent and GCUnregisterEvent.
#pragma once

#include "gentl_producer/Error.h"
#include "gentl_producer/gentl_api.h"

namespace GenTL::Producer {

// Declares event registration as an interface apart from IHandleTarget, so one module class can
// inherit both and lookup_event_source can cast from the handle's object to this side.
class IEventSource {
public:
    virtual ~IEventSource() = default;

    virtual Error RegisterEvent(EVENT_TYPE iEventID, EVENT_HANDLE* phEvent) = 0;
    virtual Error UnregisterEvent(EVENT_TYPE iEventID) = 0;

protected:
    IEventSource() = default;
    IEventSource(const IEventSource&) = default;
    IEventSource& operator=(const IEventSource&) = default;
};

} // namespace GenTL::Producer

// Registration and unregistration of a module's events.
#include "gentl_producer/EventSourceImpl.h"

#include "gentl_producer/HandleMap.h"
#include "gentl_producer/LibraryState.h"

namespace GenTL::Producer {

// Connects a module's event types to live event objects and their handles. Each slot adds its own
// address to the source's list on construction; registering and unregistering look the slot up by
// type and then work under that slot's lock. The list itself has no lock, so slots must be in
// place before the module is used by several threads.
EventSourceImpl::event_ptr_base::event_ptr_base(EventSourceImpl& source, EVENT_TYPE event_type)
    : event_type_(event_type)
{
    source.slots_.push_back(this);
}

EVENT_HANDLE EventSourceImpl::event_ptr_base::register_event()
{
    // The lock is held from the empty test through creation, so of two threads registering the
    // same type one makes the event and the other gets null.
    std::unique_lock lock(lock_);
    if (!is_empty())
        return nullptr;
    std::shared_ptr<IEvent> event = create();
    if (!event)
        return nullptr;
    return handle_map().add("Event", event, HandleType::Event);
}

bool EventSourceImpl::event_ptr_base::unregister_event()
{
    std::shared_ptr<IEvent> event;
    {
        std::unique_lock lock(lock_);
        if (is_empty())
            return false;
        // The event leaves the slot under the lock but is closed after it, because closing waits
        // for running calls. The local pointer keeps the object alive until close_event is done.
        event = release();
    }
    close_event(event.get());
    return true;
}

void EventSourceImpl::event_ptr_base::close_event(IEvent* event)
{
    if (event == nullptr)
        return;
    // Woken after the handle is shut: a waiter that wakes cannot start a new wait on it.
    if (!handle_map().close(HandleMap::handle_of(*event), [event] { event->CloseByParent(); }))
        event->CloseByParent();
}

EventSourceImpl::event_ptr_base* EventSourceImpl::find_slot(EVENT_TYPE event_type) const noexcept
{
    for (event_ptr_base* slot : slots_) {
        if (slot->event_type() == event_type)
            return slot;
    }
    return nullptr;
}

Error EventSourceImpl::RegisterEvent(EVENT_TYPE iEventID, EVENT_HANDLE* phEvent)
{
    if (phEvent == nullptr)
        return {GC_ERR_INVALID_PARAMETER, "phEvent == nullptr"};
    event_ptr_base* slot = find_slot(iEventID);
    if (slot == nullptr)
        return {GC_ERR_NOT_IMPLEMENTED, std::string{}};
    EVENT_HANDLE handle = slot->register_event();
    // A factory that made no event ends here too, with the same code as a type already registered.
    // *phEvent is left unchanged on failure.
    if (handle == nullptr)
        return {GC_ERR_RESOURCE_IN_USE, std::string{}};
    *phEvent = handle;
    return {};
}

void EventSourceImpl::close_all_events()
{
    // Newest slot first, the order in which the module's destruction closes them.
    for (auto slot = slots_.rbegin(); slot != slots_.rend(); ++slot)
        (void)(*slot)->unregister_event();
}

Error EventSourceImpl::UnregisterEvent(EVENT_TYPE iEventID)
{
    event_ptr_base* slot = find_slot(iEventID);
    if (slot == nullptr)
        return {GC_ERR_NOT_IMPLEMENTED, std::string{}};
    if (!slot->unregister_event())
        return {GC_ERR_NOT_INITIALIZED, "Event was not registered previously"};
    return {};
}

} // namespace GenTL::Producer

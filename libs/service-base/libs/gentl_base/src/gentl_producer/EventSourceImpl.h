// The event-source part of every module: one slot per event type the module
// serves. A slot makes the event object when the consumer registers the type,
// registers it in the handle map, hands it to the module's firing code, and
// closes it on unregistration or when the module goes away. At most one event
// per type and module exists at a time.
//
// Slots are members of the module and register themselves with the module's
// EventSourceImpl while it is built; the list never changes afterwards. Firing
// code copies the current event under the slot's read lock and pushes after
// unlocking, so the slot lock is never held while an event's own mutex is.
#pragma once

#include "gentl_producer/Error.h"
#include "gentl_producer/IEvent.h"
#include "gentl_producer/IEventSource.h"
#include "gentl_producer/gentl_api.h"

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace GenTL::Producer {

class EventSourceImpl : public IEventSource {
public:
    class event_ptr_base {
    public:
        event_ptr_base(EventSourceImpl& source, EVENT_TYPE event_type);
        virtual ~event_ptr_base() = default;
        event_ptr_base(const event_ptr_base&) = delete;
        event_ptr_base& operator=(const event_ptr_base&) = delete;

        /// The handle of a new event, or null when one is registered already
        /// or the factory made none.
        EVENT_HANDLE register_event();
        /// False when no event is registered. The event's handle is closed
        /// before this returns: its waiters ended with GC_ERR_ABORT and no
        /// call is inside it any more.
        bool unregister_event();
        /// Shuts the event's handle, wakes its waiters with "closed by
        /// parent" (GC_ERR_ABORT) and waits until every call on it has left.
        static void close_event(IEvent* event);

        EVENT_TYPE event_type() const noexcept { return event_type_; }

    protected:
        // All three with `lock_` held for writing.
        virtual bool is_empty() const = 0;
        virtual std::shared_ptr<IEvent> create() = 0;
        /// Takes the event out of the slot; the caller closes it after unlocking.
        virtual std::shared_ptr<IEvent> release() = 0;

        mutable std::shared_mutex lock_;

    private:
        const EVENT_TYPE event_type_;
    };

    template <typename T>
    class event_ptr final : public event_ptr_base {
    public:
        using Factory = std::function<std::shared_ptr<T>()>;

        event_ptr(EventSourceImpl& source, EVENT_TYPE event_type, Factory factory)
            : event_ptr_base(source, event_type), factory_(std::move(factory))
        {
        }

        ~event_ptr() override
        {
            std::shared_ptr<T> event;
            {
                std::unique_lock lock(lock_);
                event = std::move(current_);
            }
            close_event(event.get());
        }

        /// The registered event or null, for firing outside the lock.
        std::shared_ptr<T> get() const
        {
            std::shared_lock lock(lock_);
            return current_;
        }

    protected:
        bool is_empty() const override { return current_ == nullptr; }

        std::shared_ptr<IEvent> create() override
        {
            current_ = factory_ ? factory_() : nullptr;
            return current_;
        }

        std::shared_ptr<IEvent> release() override
        {
            std::shared_ptr<T> event = std::move(current_);
            current_.reset();
            return event;
        }

    private:
        Factory factory_;
        std::shared_ptr<T> current_;
    };

    EventSourceImpl() = default;
    EventSourceImpl(const EventSourceImpl&) = delete;
    EventSourceImpl& operator=(const EventSourceImpl&) = delete;

    Error RegisterEvent(EVENT_TYPE iEventID, EVENT_HANDLE* phEvent) override;
    Error UnregisterEvent(EVENT_TYPE iEventID) override;

    /// Unregisters every registered event, newest slot first (part of the
    /// module's close; see unregister_event).
    void close_all_events();

private:
    event_ptr_base* find_slot(EVENT_TYPE event_type) const noexcept;

    std::vector<event_ptr_base*> slots_;
};

} // namespace GenTL::Producer

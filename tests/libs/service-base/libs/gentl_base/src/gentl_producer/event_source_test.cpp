// A module's event slots: registration under a handle, one event per type,
// unregistration and module destruction closing the event.
#include "gentl_producer/ErrorEvent.h"
#include "gentl_producer/EventSourceImpl.h"
#include "gentl_producer/GenApiEvent.h"
#include "gentl_producer/HandleLookup.h"
#include "gentl_producer/LibraryState.h"
#include "gentl_producer/gentl_api.h"

#include "library_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

namespace {

using namespace GenTL;
using namespace GenTL::Producer;
using namespace std::chrono_literals;

// A module serving the device's two core event types.
class event_module final : public EventSourceImpl {
public:
    // Each member ties one event type to this module together with the function that makes the
    // event. The slot stays empty until RegisterEvent is called for its type.
    event_ptr<ErrorEvent> errors{*this, EVENT_ERROR, make_error_event};
    event_ptr<GenApiEvent> module_events{*this, EVENT_MODULE, make_module_event};
};

class event_source : public gentl_test::library_fixture {
protected:
    // The base fixture is set up first. If GCInitLib fails, the fatal assertion here keeps the
    // test body from running.
    void SetUp() override
    {
        library_fixture::SetUp();
        ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    }

    // Held by pointer so that a test can destroy the module while it still holds one of its
    // events. It is created with the fixture, before SetUp initialises the library.
    std::unique_ptr<event_module> module = std::make_unique<event_module>();
};

TEST_F(event_source, registers_one_event_per_type_under_an_event_handle)
{
    EVENT_HANDLE handle = nullptr;
    ASSERT_EQ(module->RegisterEvent(EVENT_ERROR, &handle).code, 0);
    ASSERT_NE(handle, nullptr);
    const auto [target, type] = handle_map().find(handle);
    EXPECT_EQ(type, 1);
    // The handle leads to the very object in the module's slot. The cast brings both pointers to
    // the same base type so that the addresses can be compared.
    EXPECT_EQ(target.get(), static_cast<IHandleTarget*>(module->errors.get().get()));
    {
        // find_unlocked leaves the locking to its caller. The block ends the shared lock before
        // the lookups and registrations that follow.
        const auto lock = handle_map().lock_shared();
        EXPECT_EQ(handle_map().find_unlocked(handle)->name, "Event");
    }
    EXPECT_TRUE(lookup_event(handle));

    EVENT_HANDLE again = nullptr;
    // A second registration does not return the existing handle: it fails and leaves the output
    // null.
    const Error twice = module->RegisterEvent(EVENT_ERROR, &again);
    EXPECT_EQ(twice.code, GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(twice.message, "");
    EXPECT_EQ(again, nullptr);

    EVENT_HANDLE other = nullptr;
    ASSERT_EQ(module->RegisterEvent(EVENT_MODULE, &other).code, 0);
    EXPECT_NE(other, handle);
}

// Two refusals are kept apart: a type without a slot is GC_ERR_NOT_IMPLEMENTED, while a served
// type whose slot is empty is GC_ERR_NOT_INITIALIZED.
TEST_F(event_source, refuses_what_it_does_not_serve)
{
    EVENT_HANDLE handle = nullptr;
    const Error unserved = module->RegisterEvent(EVENT_NEW_BUFFER, &handle);
    EXPECT_EQ(unserved.code, GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(unserved.message, "");
    EXPECT_EQ(module->RegisterEvent(EVENT_ERROR, nullptr).message, "phEvent == nullptr");
    EXPECT_EQ(module->UnregisterEvent(EVENT_NEW_BUFFER).code, GC_ERR_NOT_IMPLEMENTED);
    const Error never = module->UnregisterEvent(EVENT_ERROR);
    EXPECT_EQ(never.code, GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(never.message, "Event was not registered previously");
}

TEST_F(event_source, unregistering_closes_the_event_and_its_handle)
{
    EVENT_HANDLE handle = nullptr;
    ASSERT_EQ(module->RegisterEvent(EVENT_ERROR, &handle).code, 0);
    // The object only: a waiter keeps it alive, but the call it stands for is its GetData.
    auto event = lookup_event(handle)->shared();
    // The lambda copies the shared pointer, so the event outlives its removal from the slot. Its
    // 20 s timeout exceeds the 10 s bound below, so only the close can make the future ready in
    // time.
    auto waiter = std::async(std::launch::async, [event] {
        char record[260];
        size_t size = sizeof record;
        return event->GetData(record, &size, 20000);
    });
    ASSERT_EQ(module->UnregisterEvent(EVENT_ERROR).code, 0);
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    const Error woken = waiter.get();
    EXPECT_EQ(woken.code, GC_ERR_ABORT);
    EXPECT_EQ(woken.message, "Event closed by parent.");
    const auto stale = lookup_event(handle);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().message, "Unknown hEvent");
    EXPECT_EQ(module->errors.get(), nullptr);

    EVENT_HANDLE fresh = nullptr;
    ASSERT_EQ(module->RegisterEvent(EVENT_ERROR, &fresh).code, 0);
    auto renewed = module->errors.get();
    ASSERT_NE(renewed, nullptr);
    // The old event is still held here, so its address cannot have been reused and different
    // addresses do mean different objects.
    EXPECT_NE(renewed.get(), static_cast<IEvent*>(event.get())) << "a new registration makes a new event";
    char record[260];
    size_t size = sizeof record;
    // A closed event would answer GC_ERR_ABORT; a timeout shows an open, empty queue.
    EXPECT_EQ(renewed->GetData(record, &size, 0).code, GC_ERR_TIMEOUT) << "the new event is not closed";
}

TEST_F(event_source, firing_reaches_the_registered_event_only)
{
    EXPECT_EQ(module->errors.get(), nullptr) << "nothing to fire into before registration";
    EVENT_HANDLE handle = nullptr;
    ASSERT_EQ(module->RegisterEvent(EVENT_ERROR, &handle).code, 0);
    // The slot's pointer is null while nothing is registered, so a module tests it before firing.
    if (auto event = module->errors.get())
        event->fire(-10000, "Device lost");
    char record[260];
    size_t size = sizeof record;
    ASSERT_EQ((*lookup_event(handle))->GetData(record, &size, 0).code, 0);
    // The text follows the 4 byte error code.
    EXPECT_STREQ(record + 4, "Device lost");
}

TEST_F(event_source, a_destroyed_module_closes_its_events)
{
    EVENT_HANDLE handle = nullptr;
    ASSERT_EQ(module->RegisterEvent(EVENT_MODULE, &handle).code, 0);
    // Taken before the module goes away, because the handle no longer resolves afterwards. This
    // reference keeps the event object usable for the last read.
    auto event = lookup_event(handle)->shared();
    module.reset();
    EXPECT_FALSE(lookup_event(handle));
    char record[648];
    size_t size = sizeof record;
    EXPECT_EQ(event->GetData(record, &size, 0).message, "Event closed by parent.");
    // Nothing was unregistered by hand, so destroying the module alone has to take its handle out
    // of the map.
    EXPECT_EQ(handle_map().size(), 0u);
}

} // namespace

// Opens system "if0"/"dev0" and its test-pattern stream in process, with the
// stream filled only when a test calls fill_one(), and gives the tests short
// forms of the stream's queries.
#pragma once

#include "gentl_producer/DataStreamImpl.h"
#include "gentl_producer/HandleLookup.h"
#include "gentl_producer/IEvent.h"
#include "gentl_producer/gentl_api.h"

#include "library_fixture.h"
#include "test_stream.h"
#include "test_system_factory.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace gentl_test {

// Opens the chain from library to stream and keeps the stream and its event as shared objects, so
// that tests call them directly instead of through the C functions. open_stream() must come first,
// and register_event() before next_buffer() or event_value(), since the helpers use both pointers
// unchecked. A failed ASSERT in open_stream() or register_event() ends only that helper, and the
// calling test carries on unless it checks for it.
class data_stream_fixture : public library_fixture {
protected:
    /// `exclusive`: GCInitLib (the announce minimum relaxed) or GCInitLibShared.
    void open_stream(bool exclusive = true, factory_options options = {})
    {
        // Overrides whatever the caller passed, because tests depend on deciding themselves when a
        // buffer is filled. The options are set before the library is initialised and the system
        // opened.
        options.streams_fill_automatically = false;
        set_factory_options(options);
        ASSERT_EQ(exclusive ? GenTL::GCInitLib() : GenTL::GCInitLibShared(), GenTL::GC_ERR_SUCCESS);
        ASSERT_EQ(GenTL::TLOpen(&system), GenTL::GC_ERR_SUCCESS);
        ASSERT_EQ(GenTL::TLOpenInterface(system, "if0", &iface), GenTL::GC_ERR_SUCCESS);
        ASSERT_EQ(GenTL::IFOpenDevice(iface, "dev0", GenTL::DEVICE_ACCESS_CONTROL, &device), GenTL::GC_ERR_SUCCESS);
        ASSERT_EQ(GenTL::DevOpenDataStream(device, "dev0/Stream0", &handle), GenTL::GC_ERR_SUCCESS);
        auto found = GenTL::Producer::lookup_data_stream(handle);
        ASSERT_TRUE(found.has_value());
        // The cast gives null when the stream behind the handle is not a test_stream, and the next
        // check reports that.
        stream = std::dynamic_pointer_cast<test_stream>(found->shared());
        ASSERT_NE(stream, nullptr);
    }

    // Drops the fixture's own references first, so that they do not keep the event or the stream
    // alive while the base class tears down.
    void TearDown() override
    {
        event.reset();
        stream.reset();
        library_fixture::TearDown();
    }

    /// `count` buffers allocated by the stream, user pointer = index + 1.
    std::vector<GenTL::BUFFER_HANDLE> announce(size_t count)
    {
        std::vector<GenTL::BUFFER_HANDLE> handles;
        for (size_t index = 0; index < count; ++index) {
            GenTL::BUFFER_HANDLE buffer = nullptr;
            // The user pointers are 1, 2, 3 and so on, so none is null and each names its buffer.
            // The buffers are announced but not queued; that is left to the caller.
            EXPECT_EQ(stream->AllocAndAnnouceBuffer(test_stream::payload_size,
                                                    reinterpret_cast<void*>(handles.size() + 1), &buffer)
                          .code,
                      0);
            handles.push_back(buffer);
        }
        return handles;
    }

    void register_event()
    {
        GenTL::EVENT_HANDLE handle_of_event = nullptr;
        ASSERT_EQ(stream->RegisterEvent(GenTL::EVENT_NEW_BUFFER, &handle_of_event).code, 0);
        auto found = GenTL::Producer::lookup_event(handle_of_event);
        ASSERT_TRUE(found.has_value());
        event = found->shared();
    }

    /// The next new-buffer record's buffer handle, or null when GetData failed.
    GenTL::BUFFER_HANDLE next_buffer(uint64_t timeout_ms = 0, void** user = nullptr)
    {
        GenTL::EVENT_NEW_BUFFER_DATA record{};
        size_t size = sizeof record;
        // A timeout counts as a failure too, and `*user` then keeps its old value.
        if (event->GetData(&record, &size, timeout_ms).failed())
            return nullptr;
        if (user != nullptr)
            *user = record.UserPointer;
        return record.BufferHandle;
    }

    // One 64-bit variable takes results of different widths. It starts at zero, so the bytes a
    // narrower result does not write stay zero.
    uint64_t stream_value(GenTL::STREAM_INFO_CMD command)
    {
        GenTL::INFO_DATATYPE type = 0;
        uint64_t value = 0;
        size_t size = sizeof value;
        EXPECT_EQ(stream->GetInfo(command, &type, &value, &size).code, 0) << command;
        // A size of 1 means a one-byte result such as a bool, and only the lowest byte is kept.
        return size == 1 ? (value & 0xFF) : value;
    }

    uint64_t event_value(GenTL::EVENT_INFO_CMD command)
    {
        GenTL::INFO_DATATYPE type = 0;
        uint64_t value = 0;
        size_t size = sizeof value;
        EXPECT_EQ(event->GetInfo(command, &type, &value, &size).code, 0) << command;
        return value;
    }

    // The handle must belong to an announced buffer, because the result of the lookup is used
    // unchecked.
    int32_t status_of(GenTL::BUFFER_HANDLE buffer)
    {
        return stream->find_buffer(buffer)->status.load();
    }

    // Filled from top to bottom by open_stream(), each handle being opened from the one above it.
    GenTL::TL_HANDLE system = nullptr;
    GenTL::IF_HANDLE iface = nullptr;
    GenTL::DEV_HANDLE device = nullptr;
    GenTL::DS_HANDLE handle = nullptr;
    std::shared_ptr<test_stream> stream;
    std::shared_ptr<GenTL::Producer::IEvent> event;
};

} // namespace gentl_test

// The device module behind the Dev exports: the remote port registered once
// and reached through GCReadPort, the device-lost report, access status from
// the open flags, the stream ids, DevClose through the parent, the device
// description, and handles that are IHandleTarget addresses for every kind.
#include "gentl_producer/DeviceImpl.h"
#include "gentl_producer/ErrorEvent.h"
#include "gentl_producer/HandleLookup.h"
#include "gentl_producer/HandleMap.h"
#include "gentl_producer/IEvent.h"
#include "gentl_producer/IHandleTarget.h"
#include "gentl_producer/InterfaceImpl.h"
#include "gentl_producer/SystemImpl.h"
#include "gentl_producer/gentl_api.h"
#include "genicam_parser/access_flags.h"
#include "genicam_parser/ienum_entry.h"
#include "genicam_parser/ienumeration.h"
#include "genicam_parser/iinteger.h"
#include "genicam_parser/istring.h"

#include "gentl_port_adapter.h"
#include "library_fixture.h"
#include "module_description.h"
#include "support/log_capture.h"
#include "test_device.h"
#include "test_stream.h"
#include "test_system_factory.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <barrier>
#include <cstring>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using namespace GenTL;
using namespace GenTL::Producer;

using gentl_test::last_error_text;

// The handles and pointers stay null until open_device has run, and adapter and document stay null
// until a test loads the module description.
class device_module : public gentl_test::library_fixture {
protected:
    // Opens library, system, interface and device in the order the handles depend on each other.
    // The results go into members because ASSERT macros work only in functions that return void.
    void open_device(DEVICE_ACCESS_FLAGS flags = DEVICE_ACCESS_CONTROL)
    {
        ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
        ASSERT_EQ(TLOpen(&system), GC_ERR_SUCCESS);
        ASSERT_EQ(TLOpenInterface(system, "if0", &iface), GC_ERR_SUCCESS);
        ASSERT_EQ(IFOpenDevice(iface, "dev0", flags, &handle), GC_ERR_SUCCESS);
        auto found = lookup_device(handle);
        ASSERT_TRUE(found.has_value());
        // Keeps a reference to the device of the test's own, next to those of the library. Tests
        // that close the device reset it first, so that they do not keep the object alive past the
        // close.
        device = std::dynamic_pointer_cast<gentl_test::test_device>(found->shared());
        ASSERT_NE(device, nullptr);
    }

    // Needs a loaded document, since the pointer is dereferenced without a check.
    template <typename T>
    T& node(const char* name)
    {
        return gentl_test::find_node<T>(*document, name);
    }

    TL_HANDLE system = nullptr;
    IF_HANDLE iface = nullptr;
    DEV_HANDLE handle = nullptr;
    std::shared_ptr<gentl_test::test_device> device;
    // Declared before the document because members are destroyed in reverse order: the document
    // goes first, while the adapter it was loaded with still exists.
    std::unique_ptr<gentl_test::gentl_port_adapter> adapter;
    std::unique_ptr<GenICam::IGenICamDoc> document;
};

TEST_F(device_module, the_remote_port_is_registered_once_and_reached_through_gc_read_port)
{
    open_device();
    // Taken while the device is open but its remote port has not been asked for. If it were 3, the
    // two DevGetPort calls together would raise it to 4, and DevClose would bring it down to 2, as
    // device and port leave together.
    const size_t handles = HandleMapCount();
    PORT_HANDLE first = nullptr;
    PORT_HANDLE second = nullptr;
    ASSERT_EQ(DevGetPort(handle, &first), GC_ERR_SUCCESS);
    ASSERT_EQ(DevGetPort(handle, &second), GC_ERR_SUCCESS);
    EXPECT_EQ(first, second);
    EXPECT_EQ(HandleMapCount(), handles + 1);
    EXPECT_EQ(DevGetPort(handle, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(last_error_text(), "ppRemoteDevice == nullptr");

    const uint32_t written = 0xCAFE0042;
    size_t size = sizeof written;
    ASSERT_EQ(GCWritePort(first, 0x10, &written, &size), GC_ERR_SUCCESS);
    uint32_t read = 0;
    // The size is passed by pointer and the call may change it, so it is set again before each
    // use.
    size = sizeof read;
    ASSERT_EQ(GCReadPort(first, 0x10, &read, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(read, written);
    EXPECT_EQ(device->remote_port()->reads, 1) << "the fake answered";
    size = 8;
    EXPECT_EQ(GCReadPort(first, 0x100, &read, &size), GC_ERR_INVALID_ADDRESS);

    device.reset();
    ASSERT_EQ(DevClose(handle), GC_ERR_SUCCESS);
    EXPECT_EQ(HandleMapCount(), handles - 1) << "the device and its remote port left the map";
    size = sizeof read;
    // The handle value is still held by the caller, but it is looked up in the map and no longer
    // found, so the read is refused instead of reaching a port that has gone.
    EXPECT_EQ(GCReadPort(first, 0x10, &read, &size), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(DevClose(handle), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(last_error_text(), "Unknown hDevice");
    ASSERT_EQ(IFOpenDevice(iface, "dev0", DEVICE_ACCESS_CONTROL, &handle), GC_ERR_SUCCESS) << "opens again";
}

TEST_F(device_module, a_lost_device_fails_every_info_query_and_reports_once)
{
    open_device();
    EVENT_HANDLE event_handle = nullptr;
    // Registered before the device is marked lost, so that the report has an event to arrive at.
    ASSERT_EQ(device->RegisterEvent(EVENT_ERROR, &event_handle).code, 0);
    auto event = lookup_event(event_handle);
    ASSERT_TRUE(event.has_value());

    device->set_device_lost();
    // Counts through the command numbers from first to last, so it relies on them being
    // consecutive. Each of these queries must fail the same way, whatever it asks for.
    for (DEVICE_INFO_CMD command = DEVICE_INFO_ID; command <= DEVICE_INFO_TIMESTAMP_FREQUENCY; ++command) {
        INFO_DATATYPE type = 0;
        char buffer[64];
        size_t size = sizeof buffer;
        EXPECT_EQ(DevGetInfo(handle, command, &type, buffer, &size), GC_ERR_CUSTOM_ID) << command;
        EXPECT_EQ(last_error_text(), "Device lost");
    }
    std::array<unsigned char, ErrorEvent::record_bytes> record{};
    size_t size = record.size();
    ASSERT_EQ((*event)->GetData(record.data(), &size, 0).code, 0);
    int32_t code = 0;
    // A record starts with the error code as a 32-bit integer, followed directly by the
    // zero-terminated text. Copying the bytes out avoids reading an integer through a pointer to
    // raw characters.
    std::memcpy(&code, record.data(), sizeof code);
    EXPECT_EQ(code, GC_ERR_CUSTOM_ID);
    EXPECT_STREQ(reinterpret_cast<const char*>(record.data() + sizeof code), "Device lost");
    size = record.size();
    // A timeout of 0 returns at once when nothing is queued. All the failed queries above have
    // left no second record behind.
    EXPECT_EQ((*event)->GetData(record.data(), &size, 0).code, GC_ERR_TIMEOUT) << "one record only";
    uint32_t count = 0;
    // Only the info queries check for the loss; counting the streams still works on the same
    // handle.
    EXPECT_EQ(DevGetNumDataStreams(handle, &count), GC_ERR_SUCCESS) << "other operations still answer";
}

TEST_F(device_module, access_status_comes_from_the_open_flags)
{
    struct row {
        DEVICE_ACCESS_FLAGS flags;
        int32_t status;
    };
    // Control and exclusive access give the same status, so a caller cannot tell from it which of
    // the two the device was opened with.
    for (const row& r : {row{DEVICE_ACCESS_READONLY, DEVICE_ACCESS_STATUS_OPEN_READONLY},
                         row{DEVICE_ACCESS_CONTROL, DEVICE_ACCESS_STATUS_OPEN_READWRITE},
                         row{DEVICE_ACCESS_EXCLUSIVE, DEVICE_ACCESS_STATUS_OPEN_READWRITE}}) {
        open_device(r.flags);
        INFO_DATATYPE type = 0;
        // Starts at a value that no row expects, so a call that reports success without writing
        // the status fails the check.
        int32_t status = -1;
        size_t size = sizeof status;
        ASSERT_EQ(DevGetInfo(handle, DEVICE_INFO_ACCESS_STATUS, &type, &status, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(type, INFO_DATATYPE_INT32);
        EXPECT_EQ(status, r.status) << r.flags;
        device.reset();
        // Each row begins with GCInitLib, which must succeed again, so the library has to be shut
        // down entirely between rows.
        gentl_test::close_library_completely();
    }
}

TEST_F(device_module, stream_ids_parent_and_info)
{
    open_device();
    uint32_t count = 0;
    ASSERT_EQ(DevGetNumDataStreams(handle, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(DevGetNumDataStreams(handle, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(last_error_text(), "piNumDataStreams == nullptr");
    char id[32] = {};
    size_t size = sizeof id;
    ASSERT_EQ(DevGetDataStreamID(handle, 0, id, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(id, "dev0/Stream0");
    size = sizeof id;
    // The device has one stream, which makes 1 the first index out of range.
    EXPECT_EQ(DevGetDataStreamID(handle, 1, id, &size), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(last_error_text(), "iIndex >= numDataStreams");

    DS_HANDLE stream = nullptr;
    struct row {
        const char* id;
        DS_HANDLE* out;
        GC_ERROR code;
        const char* text;
    };
    // In the first row the id is valid, so only the missing output pointer can cause the error.
    // The other two have a good pointer and a null or unknown id, which give the same code and
    // text.
    for (const row& r : {row{"dev0/Stream0", nullptr, GC_ERR_INVALID_PARAMETER, "phDataStream == nullptr"},
                         row{nullptr, &stream, GC_ERR_INVALID_ID, "Unknown sDataStreamID"},
                         row{"dev0/Stream1", &stream, GC_ERR_INVALID_ID, "Unknown sDataStreamID"}}) {
        EXPECT_EQ(DevOpenDataStream(handle, r.id, r.out), r.code) << r.text;
        EXPECT_EQ(last_error_text(), r.text);
    }
    // The failed calls have not written to the output.
    EXPECT_EQ(stream, nullptr);

    IF_HANDLE parent = nullptr;
    ASSERT_EQ(DevGetParentIF(handle, &parent), GC_ERR_SUCCESS);
    EXPECT_EQ(parent, iface);
    EXPECT_EQ(DevGetParentIF(handle, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(last_error_text(), "phIface == nullptr");

    INFO_DATATYPE type = 0;
    char text[64] = {};
    size = sizeof text;
    ASSERT_EQ(DevGetInfo(handle, DEVICE_INFO_USER_DEFINED_NAME, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "left camera");
    size = sizeof text;
    ASSERT_EQ(DevGetInfo(handle, DEVICE_INFO_SERIAL_NUMBER, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "SN-dev0");
    // The interface handle is valid but of another kind. It is reported as an unknown device
    // rather than being used as one.
    EXPECT_EQ(DevGetInfo(iface, DEVICE_INFO_ID, &type, text, &size), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(last_error_text(), "Unknown hDevice");
}

TEST_F(device_module, a_stream_opens_once_and_goes_with_its_device)
{
    open_device();
    DS_HANDLE stream = nullptr;
    ASSERT_EQ(DevOpenDataStream(handle, "dev0/Stream0", &stream), GC_ERR_SUCCESS);
    DS_HANDLE again = nullptr;
    EXPECT_EQ(DevOpenDataStream(handle, "dev0/Stream0", &again), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(last_error_text(), "Resource in use") << "empty text, read as the code's name";
    auto opened = lookup_data_stream(stream);
    ASSERT_TRUE(opened.has_value());
    auto test_stream = std::dynamic_pointer_cast<gentl_test::test_stream>(opened->shared());
    ASSERT_NE(test_stream, nullptr);

    ASSERT_EQ(device->CloseDataStream(*test_stream).code, 0);
    EXPECT_EQ(test_stream->closes, 1);
    EXPECT_FALSE(lookup_data_stream(stream).has_value());
    ASSERT_EQ(DevOpenDataStream(handle, "dev0/Stream0", &stream), GC_ERR_SUCCESS) << "opens again after the close";
    opened = lookup_data_stream(stream);
    ASSERT_TRUE(opened.has_value());
    test_stream = std::dynamic_pointer_cast<gentl_test::test_stream>(opened->shared());
    // Overwriting the lookup result drops its hold on the stream, so that test_stream is the only
    // reference the test keeps when the device is closed.
    opened = std::unexpected(Error{});

    // The test holds the stream, so it is alive when the device goes: the device closes it.
    device.reset();
    ASSERT_EQ(DevClose(handle), GC_ERR_SUCCESS);
    // The count is 1 although the stream with this id was closed once before: opening it again
    // made a new object with a count of its own. A reused object would show 2.
    EXPECT_EQ(test_stream->closes, 1);
    EXPECT_FALSE(lookup_data_stream(stream).has_value()) << "its handle went with the device";
}

TEST_F(device_module, a_kept_stream_opens_again_only_once_every_close_of_its_old_handle_is_over)
{
    gentl_test::factory_options options;
    // Makes the device hand out the same stream object on each open, which the check of reopened
    // below confirms. It is set before open_device because that is what creates the device.
    options.devices_keep_streams = true;
    gentl_test::set_factory_options(options);
    open_device();
    DS_HANDLE stream = nullptr;
    ASSERT_EQ(DevOpenDataStream(handle, "dev0/Stream0", &stream), GC_ERR_SUCCESS);
    auto opened = lookup_data_stream(stream);
    ASSERT_TRUE(opened.has_value());
    const auto kept = std::dynamic_pointer_cast<gentl_test::test_stream>(opened->shared());
    ASSERT_NE(kept, nullptr);
    opened = std::unexpected(Error{});

    // Two threads close the stream at once, both inside its handle before
    // either shuts it; the second Close to begin is held until released.
    std::barrier both_inside(2);
    device->before_close_stream = [&] { both_inside.arrive_and_wait(); };
    std::atomic<int> closes_begun{0};
    std::latch second_close_begun(1);
    std::latch release_second(1);
    // Runs inside each Close of the stream. The first to arrive passes through, the second reports
    // itself and blocks, whichever thread that happens to be.
    kept->while_closing = [&] {
        if (++closes_begun == 2) {
            second_close_begun.count_down();
            release_second.wait();
        }
    };
    std::atomic<int> returned{0};
    auto close_it = [&] {
        EXPECT_EQ(DSClose(stream), GC_ERR_SUCCESS);
        ++returned;
        returned.notify_all();
    };
    std::jthread first(close_it);
    std::jthread second(close_it);
    second_close_begun.wait();
    // The atomic wait returns once the value is no longer the one seen, and a close that returned
    // earlier skips the loop. The count cannot reach 2 here, since one thread is still held.
    for (int seen = returned.load(); seen == 0; seen = returned.load())
        returned.wait(seen);

    // One close has returned, the other still runs in the stream: the
    // stream is not open again until that one is over too.
    DS_HANDLE again = nullptr;
    EXPECT_EQ(DevOpenDataStream(handle, "dev0/Stream0", &again), GC_ERR_RESOURCE_IN_USE)
        << "opened while a close of its old handle still runs";
    release_second.count_down();
    // Both closes must be over before the stream is opened again, and joining the threads ensures
    // it.
    first.join();
    second.join();
    // The hooks refer to locals of this test, and the barrier expects two threads: a later single
    // close that ran into it would wait forever. They are therefore removed before the stream is
    // closed again.
    device->before_close_stream = nullptr;
    kept->while_closing = nullptr;

    ASSERT_EQ(DevOpenDataStream(handle, "dev0/Stream0", &again), GC_ERR_SUCCESS);
    EXPECT_NE(again, stream) << "a handle is never given twice";
    {
        auto reopened = lookup_data_stream(again);
        ASSERT_TRUE(reopened.has_value());
        EXPECT_EQ(reopened->get(), static_cast<IDataStream*>(kept.get())) << "the same stream object";
    }
    // Object and id are the same as before, so only the new handle value keeps a late close of the
    // old one from closing the reopened stream.
    EXPECT_EQ(DSClose(stream), GC_ERR_INVALID_HANDLE) << "the old handle never reaches the stream opened again";
    EVENT_HANDLE event = nullptr;
    EXPECT_EQ(GCRegisterEvent(again, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS) << last_error_text();
    BUFFER_HANDLE buffer = nullptr;
    EXPECT_EQ(DSAllocAndAnnounceBuffer(again, gentl_test::test_stream::payload_size, nullptr, &buffer),
              GC_ERR_SUCCESS);
    // One close for each of the two threads. A third would mean that the old handle had reached
    // the object after all.
    EXPECT_EQ(kept->closes, 2) << "no close ran on the stream opened again";
}

TEST_F(device_module, every_handle_names_its_object_and_none_is_an_address)
{
    open_device();
    PORT_HANDLE remote = nullptr;
    ASSERT_EQ(DevGetPort(handle, &remote), GC_ERR_SUCCESS);
    auto system_object = lookup_system(system);
    auto interface_object = lookup_interface(iface);
    ASSERT_TRUE(system_object.has_value());
    ASSERT_TRUE(interface_object.has_value());
    // The casts matter for the address comparison below: with several base classes, the
    // IHandleTarget part may lie at another address than the object itself. The order must match
    // that of the handles array.
    const IHandleTarget* targets[] = {
        static_cast<const IHandleTarget*>(system_object->get()),
        static_cast<const IHandleTarget*>(interface_object->get()),
        static_cast<const IHandleTarget*>(device.get()),
        static_cast<const IHandleTarget*>(device->remote_port().get()),
    };
    const void* handles[] = {system, iface, handle, remote};
    for (size_t i = 0; i < std::size(handles); ++i) {
        EXPECT_EQ(handles[i], HandleMap::handle_of(*targets[i])) << i;
        EXPECT_NE(handles[i], static_cast<const void*>(targets[i])) << i;
    }
    PORT_HANDLE remote_again = nullptr;
    ASSERT_EQ(DevGetPort(handle, &remote_again), GC_ERR_SUCCESS);
    EXPECT_EQ(remote_again, remote) << "an open object keeps its handle";
    TL_HANDLE parent_system = nullptr;
    ASSERT_EQ(IFGetParentTL(iface, &parent_system), GC_ERR_SUCCESS);
    EXPECT_EQ(parent_system, system);
}

TEST_F(device_module, the_device_description)
{
    open_device(DEVICE_ACCESS_READONLY);
    std::string text;
    gentl_test::load_module_description(handle, "DevicePort", text, adapter, document);
    // A failed ASSERT in the loading helper ends only the helper. Returning here keeps the test
    // from using a document that was not loaded.
    if (HasFatalFailure())
        return;

    EXPECT_EQ(node<GenICam::IString>("DeviceID").get_val(0).value_or("?"), "dev0");
    EXPECT_EQ(node<GenICam::IString>("DeviceModelName").get_val(0).value_or("?"), "Model dev0");
    EXPECT_EQ(node<GenICam::IEnumeration>("DeviceType").get_int_value(0).value_or(-1), 4);
    EXPECT_EQ(node<GenICam::IEnumeration>("DeviceAccessStatus").get_int_value(0).value_or(-1),
              DEVICE_ACCESS_STATUS_OPEN_READONLY);
    EXPECT_EQ(node<GenICam::IInteger>("DeviceTimestampFrequency").get_val(0).value_or(-1), 1000000000);
    EXPECT_EQ(node<GenICam::IEnumeration>("DeviceEndianessMechanism").get_entries()[0]->get_name(), "Standard");
    EXPECT_EQ(node<GenICam::IString>("StreamID").get_val(0).value_or("?"), "dev0/Stream0");
    auto& selector = node<GenICam::IInteger>("StreamSelector");
    // The selector runs from 0 to the number of streams minus 1, which is 0 for this device. The
    // write of 1 next is out of range, and set_val returns an error that tests as true.
    EXPECT_EQ(selector.get_max(0).value_or(-1), 0);
    EXPECT_TRUE(selector.set_val(1, 0)) << "refused by the maximum of 0";
    for (const char* absent : {"DeviceFamilyName", "DeviceManufacturerInfo", "GevDeviceIPAddress",
                               "DeviceChunkDataFormat"})
        EXPECT_EQ(document->find_node(absent), nullptr) << absent;

    device->set_device_lost();
    // DeviceID was already read above and could be answered from the cache. Bypassing it forces a
    // read through the port, which is where the loss shows; StreamID still answers even then.
    const uint32_t fresh = GenICam::access_flags::bypass_cache;
    EXPECT_FALSE(node<GenICam::IString>("DeviceID").get_val(fresh).has_value());
    EXPECT_EQ(last_error_text(), "Device lost");
    EXPECT_EQ(node<GenICam::IString>("StreamID").get_val(fresh).value_or("?"), "dev0/Stream0");
}

} // namespace

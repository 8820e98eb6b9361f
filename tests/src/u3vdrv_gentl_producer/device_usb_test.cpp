// The USB3 Vision device module against the real service among emulated
// cameras, in this process: the device object the service opens for it, the
// camera's shared settings block, the remote port's register reads, camera
// and software events as remote-device events, the device-lost report, and
// the stream channel and original document of a device opened as a consumer
// opens it. The other tests assemble the device from its parts to reach the
// service's device object with access modes of their own.
#include "gds_gentl_producer/producer_async_data_stream.h"
#include "gds_gentl_producer/producer_interface_base.h"
#include "gds_gentl_producer/producer_system_base.h"
#include "gds_service/device_property_block.h"
#include "gentl_producer/ErrorEvent.h"
#include "gentl_producer/HandleLookup.h"
#include "gentl_producer/IEvent.h"
#include "gds_gentl_producer/debug_document_path.h"
#include "gds_gentl_producer/module_document.h"
#include "gds_gentl_producer/producer_globals.h"
#include "genicam_parser/create_genicam_doc.h"
#include "genicam_parser/iboolean.h"
#include "genicam_parser/idevice_port.h"
#include "support/gentl_producer/module_port_adapter.h"
#include "genicam_parser/ienumeration.h"
#include "genicam_parser/iinteger.h"
#include "genicam_parser/iport.h"
#include "u3vdrv_gentl_producer/device_instance.h"
#include "u3vdrv_gentl_producer/device_remote_port.h"

#include "support/service_process/property_block_mapping.h"
#include "support/service_process/service_client.h"
#include "support/service_process/service_process.h"
#include "support/service_process/test_root_variable.h"
#include "usb_camera/camera.h"
#include "usb_camera/emulated_bus.h"
#include "usb_camera/testbed.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

namespace {

using namespace GenTL;
using u3vdrv::gentl::device_instance;
using u3vdrv::gentl::remote_device_event;

using usb_camera::testing::emulated_bus;

// Gives each test a new emulated camera, a service process in its own sandbox and a library
// session in this process. SetUp ends with the interface object that lists the camera; open_device
// then builds a device on it with the access mode the test picks. A second client can join through
// map_settings_block_as_writer, after which exchange_until makes the service carry changed fields
// across. TearDown releases the device, the interface and the library in that order.
class device_over_service : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A serial of its own: the cameras of earlier tests stay on the bus.
        static int made = 0;
        usb_camera::camera_options options;
        // The counter is static, so it runs on across tests in the process: DEVTEST1, then
        // DEVTEST2. The serial is what open_camera_interface later searches for.
        options.serial_number = "DEVTEST" + std::to_string(++made);
        camera = &emulated_bus().add_camera(options);
        // The camera is already plugged in when the service is created, so its appearance does not
        // depend on hotplug.
        service.emplace(sandbox, service_test::service_options{{"--log-level", "2"}});
        // The library may connect only once the service listens; on failure the service's own
        // output becomes the message.
        ASSERT_TRUE(service->wait_listening()) << service->standard_output();
        // Has to come before GCInitLib, so that the library session starts with this test's root.
        service_test::point_test_root(sandbox.root());
        ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
        ASSERT_EQ(TLOpen(&system_handle), GC_ERR_SUCCESS);
        // Last step on purpose: a fatal failure inside the helper returns from the helper alone,
        // and nothing after it could run on a missing interface.
        open_camera_interface();
    }

    void TearDown() override
    {
        // The device was built from a reference to the interface object, so it goes first. Both
        // must be gone before GCCloseLib ends the session they came from.
        device.reset();
        interface_object.reset();
        (void)GCCloseLib();
        service_test::clear_test_root();
        // A test may have unplugged its camera; the bus outlives the test, so the camera is put
        // back.
        if (camera != nullptr && !camera->plugged())
            emulated_bus().replug(*camera);
    }

    void open_camera_interface()
    {
        // Discovery runs on its own time in the service, so the search repeats for up to 15
        // seconds instead of expecting the camera in the first list.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            uint32_t count = 0;
            if (TLUpdateInterfaceList(system_handle, nullptr, 1000) == GC_ERR_SUCCESS &&
                TLGetNumInterfaces(system_handle, &count) == GC_ERR_SUCCESS) {
                for (uint32_t i = 0; i < count; ++i) {
                    char id[256] = {};
                    size_t size = sizeof id;
                    IF_HANDLE iface = nullptr;
                    if (TLGetInterfaceID(system_handle, i, id, &size) != GC_ERR_SUCCESS ||
                        TLOpenInterface(system_handle, id, &iface) != GC_ERR_SUCCESS)
                        continue;
                    // Goes from the C handle to the object behind it, which open_device needs. An
                    // unknown handle or an object of another class gives null, and the interface
                    // is then closed like one without the camera.
                    auto found = Producer::lookup_interface(iface);
                    auto object = found ? std::dynamic_pointer_cast<gds_producer::producer_interface_base>(found->shared())
                                        : nullptr;
                    if (object && IFUpdateDeviceList(iface, nullptr, 1000) == GC_ERR_SUCCESS) {
                        // The count is asked again for each index, so a list that shrinks during
                        // the walk ends the loop instead of leading to a stale index.
                        for (uint32_t d = 0;; ++d) {
                            uint32_t devices = 0;
                            if (IFGetNumDevices(iface, &devices) != GC_ERR_SUCCESS || d >= devices)
                                break;
                            char device_id[256] = {};
                            size_t device_size = sizeof device_id;
                            if (IFGetDeviceID(iface, d, device_id, &device_size) != GC_ERR_SUCCESS)
                                continue;
                            if (std::string_view(device_id).find(camera->options().serial_number) !=
                                std::string_view::npos) {
                                // The handle is deliberately not closed on this path: the stream
                                // channel test opens its devices through interface_handle.
                                interface_object = object;
                                interface_handle = iface;
                                camera_id = device_id;
                                return;
                            }
                        }
                    }
                    (void)IFClose(iface);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Reached at the deadline only. The failure is fatal for this function, and SetUp has
        // nothing left to do after it.
        FAIL() << "the camera never appeared: " << service->standard_output();
    }

    /// The service's device object for this client, assembled into a device as far as the service allows.
    void open_device(DEVICE_ACCESS_FLAGS flags, bool with_remote_port = false)
    {
        // Not every flag value need have a service access mode, so the conversion is checked
        // before it is dereferenced.
        const auto mode = gds_producer::open_flags_to_access_mode(flags);
        ASSERT_TRUE(mode.has_value());
        // The service answers with the plain number of its new device object; the number gets an
        // owner only through adopt below.
        auto handle = interface_object->remote_interface().call_expected<uint64_t>(
            "open_device", std::string_view(camera_id), *mode);
        ASSERT_TRUE(handle.has_value()) << handle.error().message();
        Producer::DeviceInfo info;
        info.id = camera_id;
        // This text ends up in the names of the dumped documents, as in "model_TLDevice", which
        // the document test looks for.
        info.model_name = "model";
        // The device gets the service object opened above through adopt, along with the registry
        // of the parent system.
        device = std::make_shared<device_instance>(*interface_object, info, flags,
                                                   interface_object->parent_system().registry(),
                                                   interface_object->remote_interface().adopt(*handle));
        // Tests that need the device opened completely pass true and go through open(); the others
        // stop after init().
        ASSERT_EQ((with_remote_port ? device->open() : device->init()).code, 0);
    }

    /// The camera's settings block as `other`, a second client of the service
    /// that opens the camera for writing, maps it; empty on any failure.
    /// The other client's writer object (0 until map_settings_block_as_writer opened it).
    std::uint64_t other_writer = 0;

    /// Until `changed` holds, after the other writer asked for the service's
    /// exchange between the clients' blocks (its write pass); bounded.
    void exchange_until(service_test::service_client& other, const std::function<bool()>& changed)
    {
        // Needs other_writer, so map_settings_block_as_writer must have succeeded first.
        ASSERT_TRUE(other.call(other_writer, "send_write_auto_values_cmd").has_value());
        // Running out of time is not reported here. Callers therefore check the field again after
        // the wait, and that check is what fails the test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!changed() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    // Walks the same path as the library, from service instance to interface to device, each call
    // being made on the object the previous one returned. The checks are EXPECT with an explicit
    // return, because gtest's ASSERT macros need a function that returns void.
    gds_helper::shared_memory_region::pointer map_settings_block_as_writer(service_test::service_client& other)
    {
        EXPECT_TRUE(other.connected());
        const auto other_system = other.create_service_instance();
        EXPECT_TRUE(other_system.has_value());
        if (!other_system)
            return {};
        using handle_result = std::expected<std::uint64_t, std::error_code>;
        // There are two layers of result: the outer one tells whether the call itself worked, the
        // inner one what the service answered. Both must hold before the handle is taken out with
        // a double dereference.
        const auto other_interface = other.call_as<handle_result>(*other_system, "open_interface",
                                                                  std::string_view(interface_object->GetID()));
        EXPECT_TRUE(other_interface.has_value() && other_interface->has_value());
        if (!other_interface || !*other_interface)
            return {};
        const auto writer = other.call_as<handle_result>(**other_interface, "open_device",
                                                         std::string_view(camera_id), std::uint32_t{2});
        EXPECT_TRUE(writer.has_value() && writer->has_value());
        if (!writer || !*writer)
            return {};
        // Remembered so that exchange_until can address its command to this writer.
        other_writer = **writer;
        return service_test::map_property_block(other, **writer);
    }

    // Members are destroyed in reverse order, so the service object goes before the sandbox it was
    // created with.
    service_test::service_sandbox sandbox;
    std::optional<service_test::service_process> service;
    // Points at a camera that the bus keeps; it is not released here.
    usb_camera::camera* camera = nullptr;
    TL_HANDLE system_handle = nullptr;
    IF_HANDLE interface_handle = nullptr;
    // Must outlive the device, which is constructed from a reference to this object.
    std::shared_ptr<gds_producer::producer_interface_base> interface_object;
    std::string camera_id;
    std::shared_ptr<device_instance> device;
};

TEST_F(device_over_service, the_settings_block_is_shared_with_the_service_and_other_holders)
{
    // The helper's fatal assertions end only the helper, so the macro is needed to stop the test
    // before it uses a null device.
    ASSERT_NO_FATAL_FAILURE(open_device(DEVICE_ACCESS_CONTROL));
    ASSERT_TRUE(device->settings_block_mapped()) << service->standard_output();
    EXPECT_TRUE(device->device_settings_writable());
    gds_service::device_property_fields* settings = device->device_settings();
    // Asking twice must give the same address, because the test keeps this pointer across the
    // exchange.
    EXPECT_EQ(device->device_settings(), settings);
    // Fields go through load_field and store_field, as the block is shared with other holders that
    // may change it. The start values 1.0 and 1 differ from the 2.5 and 0 written by the other
    // client, so a wait cannot be satisfied before an exchange took place.
    EXPECT_EQ(gds_producer::producer_device_base::load_field(settings->gamma), 1.0f);
    EXPECT_EQ(gds_producer::producer_device_base::load_field(settings->drop_incomplete_frames), 1u);

    // Another client maps its copy of the camera's block and writes a field:
    // the service's next exchange brings it to every holder.
    service_test::service_client other(sandbox);
    const auto block = map_settings_block_as_writer(other);
    ASSERT_TRUE(block);
    // The fields lie inside the mapping, so this pointer is valid only as long as block is held.
    auto* fields = reinterpret_cast<gds_service::device_property_fields*>(
        gds_helper::shared_memory_region::span(block).data());
    gds_producer::producer_device_base::store_field(fields->gamma, 2.5f);
    exchange_until(other, [&] { return gds_producer::producer_device_base::load_field(settings->gamma) == 2.5f; });
    // The real check: the wait before it also returns when its time is up.
    EXPECT_EQ(gds_producer::producer_device_base::load_field(settings->gamma), 2.5f);
}

TEST_F(device_over_service, a_reader_maps_the_settings_block_read_only_and_sees_the_writers_changes)
{
    ASSERT_NO_FATAL_FAILURE(open_device(DEVICE_ACCESS_READONLY));
    ASSERT_TRUE(device->settings_block_mapped()) << service->standard_output();
    EXPECT_FALSE(device->device_settings_writable());
    const gds_service::device_property_fields* settings = device->device_settings();

    service_test::service_client other(sandbox);
    const auto block = map_settings_block_as_writer(other);
    ASSERT_TRUE(block);
    // Access belongs to each holder: the writer's mapping of the camera's block is writable while
    // the reader's is not.
    EXPECT_TRUE(gds_helper::shared_memory_region::writable(block));
    auto* fields = reinterpret_cast<gds_service::device_property_fields*>(
        gds_helper::shared_memory_region::span(block).data());
    gds_producer::producer_device_base::store_field(fields->drop_incomplete_frames, 0U);
    // The constness is cast away only to hand the field to load_field. Nothing may be stored
    // through this pointer, as this holder's block is not writable.
    auto* seen = const_cast<gds_service::device_property_fields*>(settings);
    exchange_until(other,
                   [&] { return gds_producer::producer_device_base::load_field(seen->drop_incomplete_frames) == 0U; });
    EXPECT_EQ(gds_producer::producer_device_base::load_field(
                  const_cast<gds_service::device_property_fields*>(settings)->drop_incomplete_frames),
              0U);
}

TEST_F(device_over_service, the_remote_port_reads_the_camera_through_the_service)
{
    ASSERT_NO_FATAL_FAILURE(open_device(DEVICE_ACCESS_READONLY));
    // Built by hand with an empty URL list, so the port is tested without a document behind it.
    u3vdrv::gentl::device_remote_port port(*device, device->remote_device_handle(), device->device_info(), {});
    // Starts at 9 so that the expected 0 proves the call wrote the count.
    uint32_t urls = 9;
    ASSERT_EQ(port.GetNumPortURLs(&urls).code, 0);
    EXPECT_EQ(urls, 0u);

    // The bootstrap registers: GenCP version at 0, the manufacturer name at 4.
    std::array<char, 64> manufacturer{};
    // Bytes wanted on the way in, bytes read on the way out; the full 64 must come back.
    size_t size = manufacturer.size();
    ASSERT_EQ(port.Read(4, manufacturer.data(), &size).code, 0);
    EXPECT_EQ(size, manufacturer.size());
    // Building the string from a char pointer stops at the first zero byte, which leaves the
    // register's padding out of the comparison.
    EXPECT_EQ(std::string(manufacturer.data()), camera->options().vendor_name);

    std::array<uint8_t, 64> through_proxy{};
    // The same 64 bytes read one layer lower, through the proxy the port uses. Here the number of
    // bytes comes back as the result instead of through a size argument.
    const auto read = port.device_interface().read_mem(4, through_proxy, u3vdrv::mem_access_flags{2}, 500);
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_EQ(*read, through_proxy.size());
    EXPECT_EQ(std::memcmp(through_proxy.data(), manufacturer.data(), manufacturer.size()), 0);

    // A reader may not write the camera: the service refuses, the port reports it.
    uint32_t value = 0;
    // Set again, because size still holds the 64 of the read.
    size = sizeof value;
    EXPECT_EQ(port.Write(0x10000, &value, &size).code, GC_ERR_ACCESS_DENIED);
}

TEST_F(device_over_service, events_reach_the_remote_device_event_and_unplugging_reports_the_loss)
{
    ASSERT_NO_FATAL_FAILURE(open_device(DEVICE_ACCESS_CONTROL));
    EVENT_HANDLE remote_handle = nullptr;
    // Both events are registered before anything is triggered, so neither the first record nor the
    // loss report can come too early to be noticed.
    ASSERT_EQ(device->RegisterEvent(EVENT_REMOTE_DEVICE, &remote_handle).code, 0);
    EVENT_HANDLE error_handle = nullptr;
    ASSERT_EQ(device->RegisterEvent(EVENT_ERROR, &error_handle).code, 0);
    auto remote_event = Producer::lookup_event(remote_handle);
    auto error_event = Producer::lookup_event(error_handle);
    ASSERT_TRUE(remote_event.has_value() && error_event.has_value());

    // An event the service raises itself arrives without bytes: a 24-byte packet.
    device->deliver_device_event({0x1234, 0, 0x0102030405060708, {}});
    std::array<uint8_t, remote_device_event::record_bytes> record{};
    size_t size = record.size();
    // A timeout of 0 is enough: the delivery above ran in this thread, so the record must be
    // waiting once it has returned.
    ASSERT_EQ((*remote_event)->GetData(record.data(), &size, 0).code, 0);
    // Just the first 24 bytes are compared, since that is the whole packet and the array has room
    // for a longer record.
    EXPECT_EQ(std::vector<uint8_t>(record.begin(), record.begin() + 24),
              remote_device_event::make_software_packet(0x1234, 0x0102030405060708));

    // A camera event travels through the service's event channel.
    if (camera->events_enabled()) {
        camera->send_event(0x4321);
        // GetData reported the length of the previous record in size, so the full capacity is
        // restored before the next wait.
        size = record.size();
        // This event passes through another process, hence the wait of up to 15 seconds instead of
        // 0.
        ASSERT_EQ((*remote_event)->GetData(record.data(), &size, 15000).code, 0) << service->standard_output();
        uint32_t prefix = 0;
        uint16_t event_id = 0;
        // The record is a plain byte array, so fields are copied out and not read through a cast
        // pointer: four bytes of prefix at offset 0 and two bytes of event id at offset 14.
        std::memcpy(&prefix, record.data(), sizeof prefix);
        std::memcpy(&event_id, record.data() + 14, sizeof event_id);
        EXPECT_EQ(prefix, remote_device_event::packet_prefix);
        EXPECT_EQ(event_id, 0x4321);
    } else {
        // Recorded without ending the test, so the unplugging part below still runs.
        ADD_FAILURE() << "the service did not enable the camera's events";
    }

    // The camera stays unplugged for the rest of the test; TearDown plugs it in again.
    emulated_bus().unplug(*camera);
    // Room for a four-byte error code followed by 256 bytes of text, 4 + 256 = 260; the text is
    // read from offset 4 below.
    std::array<uint8_t, 260> error_record{};
    size = error_record.size();
    ASSERT_EQ((*error_event)->GetData(error_record.data(), &size, 15000).code, 0) << service->standard_output();
    int32_t code = 0;
    std::memcpy(&code, error_record.data(), sizeof code);
    EXPECT_EQ(code, -10000);
    EXPECT_STREQ(reinterpret_cast<const char*>(error_record.data() + 4), "Device lost");
}

TEST_F(device_over_service, the_device_document_holds_the_transform_settings_and_the_dumps)
{
    ASSERT_NO_FATAL_FAILURE(open_device(DEVICE_ACCESS_CONTROL));
    auto text = gds_producer::read_module_document(*device);
    ASSERT_TRUE(text.has_value()) << text.error().message;
    auto document = GenICam::create_genicam_doc(*text, 0);
    ASSERT_NE(document, nullptr) << *text;
    // Connects the document to the device: until DevicePort is bound, nodes backed by registers
    // have nothing to read from or write to.
    gentl_test::module_port_adapter adapter(*device);
    // bind returns an error that is false when all went well, hence ASSERT_FALSE.
    ASSERT_FALSE(dynamic_cast<GenICam::IPort&>(*document->find_node("DevicePort")).bind(&adapter, 0));

    // The cast gives null both for a missing node and for one of another kind, so the checks below
    // cover the two cases at once.
    auto* queue_mode = dynamic_cast<GenICam::IEnumeration*>(document->find_node("ImageTransformQueueMode"));
    auto* level = dynamic_cast<GenICam::IEnumeration*>(document->find_node("DataStreamTransformOptimizationLevel"));
    ASSERT_NE(queue_mode, nullptr);
    ASSERT_NE(level, nullptr);
    // A failed read turns into -1, which matches none of the expected values and so shows up as a
    // mismatch.
    EXPECT_EQ(queue_mode->get_int_value(0x200).value_or(-1), 1) << "UseDedicatedThread";
    EXPECT_EQ(level->get_int_value(0x200).value_or(-1), 0) << "AutomaticOptimizationLevel";
    EXPECT_NE(document->find_node("DebugControl"), nullptr);

    // The transform settings written through the document are the ones the
    // stream's transform reads per frame.
    auto* concurrency = dynamic_cast<GenICam::IInteger*>(document->find_node("DataStreamTransformMaxConcurrency"));
    auto* overlay = dynamic_cast<GenICam::IBoolean*>(document->find_node("DataStreamTransformProfilerOverlay"));
    ASSERT_NE(concurrency, nullptr);
    ASSERT_NE(overlay, nullptr);
    // set_val returns an error, so a false result means that the write was accepted.
    EXPECT_FALSE(concurrency->set_val(1, 0x200));
    EXPECT_FALSE(overlay->set_val(true, 0x200));
    EXPECT_FALSE(level->set_val(level->get_entry_by_name("MinimalOptimizationLevel"), 0x200));
    // A copy taken after the three writes. It must show 1, 1 and true for what was written, while
    // profiler_log was not touched and must still be false.
    const auto settings = device->transform_settings();
    EXPECT_EQ(settings.max_concurrency, 1u);
    EXPECT_EQ(settings.optimization_level, 1u);
    EXPECT_TRUE(settings.profiler_overlay);
    EXPECT_FALSE(settings.profiler_log);
    // Read back through the document as well, so both directions of the feature agree with the
    // device's settings.
    EXPECT_EQ(concurrency->get_val(0x200).value_or(-1), 1);
    EXPECT_NE(document->find_node("StoreOriginalRemoteDeviceGenICamDocument"), nullptr);

    // Locked while acquisition runs, writable again after it.
    device->set_stream_state_flag(true);
    // Here the true result is the expected error. The mode must still read 1 afterwards; once the
    // flag is cleared the same write succeeds and the value becomes 0.
    EXPECT_TRUE(queue_mode->set_val(queue_mode->get_entry_by_name("UseDirectTransform"), 0x200));
    EXPECT_EQ(queue_mode->get_int_value(0x200).value_or(-1), 1);
    device->set_stream_state_flag(false);
    EXPECT_FALSE(queue_mode->set_val(queue_mode->get_entry_by_name("UseDirectTransform"), 0x200));
    EXPECT_EQ(queue_mode->get_int_value(0x200).value_or(-1), 0);

    // The service serves the camera's user id: the feature is in the
    // document and the info query answers it as a string.
    EXPECT_NE(document->find_node("DeviceUserID"), nullptr);
    char name[64] = {};
    size_t size = sizeof name;
    // Starts as unknown so that the later comparison proves the query filled in the type.
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    EXPECT_EQ(device->GetInfo(DEVICE_INFO_USER_DEFINED_NAME, &type, name, &size).code, GC_ERR_SUCCESS);
    EXPECT_EQ(type, INFO_DATATYPE_STRING);

    // The device's own document is dumped; a remote document that cannot be
    // had is an error and leaves no file behind.
    const auto& store = gds_producer::get_global_property_store();
    const auto tl_path = gds_producer::debug_document_path(store, "model_TLDevice");
    const auto remote_path = gds_producer::debug_document_path(store, "model_RemoteDevice");
    // Files left by an earlier run would satisfy or spoil the existence checks below. Removing a
    // file that is not there is no error.
    std::filesystem::remove(tl_path);
    std::filesystem::remove(remote_path);
    EXPECT_EQ(device->store_TLDevice_GenICam_document().code, 0);
    EXPECT_TRUE(std::filesystem::exists(tl_path)) << tl_path;
    EXPECT_NE(device->store_RemoteDevice_GenICam_document().code, 0);
    EXPECT_FALSE(std::filesystem::exists(remote_path));
    // The dump is removed again because its path comes from the global property store and not from
    // this test's sandbox.
    std::filesystem::remove(tl_path);
}

TEST_F(device_over_service, the_remote_port_lists_the_service_documents_as_url_entries)
{
    ASSERT_NO_FATAL_FAILURE(open_device(DEVICE_ACCESS_READONLY));
    // The first entry has all its fields filled and the second little more than a URL, which shows
    // how a missing field is answered.
    std::vector<gds_ipc_interface::device_genicam_url_info> list(2);
    // By the expectations below, the first number is the schema's major version and the last three
    // are the file version 2.3.4.
    list[0].version = {1, 1, 2, 3, 4};
    list[0].file_name = "camera.zip";
    list[0].register_address = 0x100000;
    list[0].file_size = 0x2345;
    list[0].sha1_hash.assign(20, 0xAB);
    // Address and size repeat the fields above in hexadecimal without a prefix: 0x100000 and
    // 0x2345.
    list[0].url = "Local:camera.zip;100000;2345";
    list[1].url = "Local:second.xml;200000;10";
    u3vdrv::gentl::device_remote_port port(*device, device->remote_device_handle(), device->device_info(), list);

    uint32_t count = 0;
    ASSERT_EQ(port.GetNumPortURLs(&count).code, 0);
    ASSERT_EQ(count, 2u);
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    // Puts an error code in angle brackets in place of the text, so a refused query can be
    // compared like any other answer: -1003 becomes "<-1003>".
    auto text = [&](uint32_t index, URL_INFO_CMD command) {
        char buffer[256] = {};
        size_t size = sizeof buffer;
        const Error error = port.GetPortURLInfo(index, command, &type, buffer, &size);
        return error.failed() ? "<" + std::to_string(error.code) + ">" : std::string(buffer);
    };
    // Accepts answers of four or eight bytes. A four-byte answer fills only part of the zeroed
    // value, so the result is cut to 32 bits before it is widened. Errors come back as their
    // negative codes, which none of the expected numbers can equal.
    auto number = [&](uint32_t index, URL_INFO_CMD command) -> int64_t {
        uint64_t value = 0;
        size_t size = sizeof value;
        const Error error = port.GetPortURLInfo(index, command, &type, &value, &size);
        if (error.failed())
            return error.code;
        return size == 4 ? static_cast<int64_t>(static_cast<uint32_t>(value)) : static_cast<int64_t>(value);
    };
    EXPECT_EQ(text(0, URL_INFO_URL), "Local:camera.zip;100000;2345");
    EXPECT_EQ(text(0, URL_INFO_FILENAME), "camera.zip");
    EXPECT_EQ(text(1, URL_INFO_FILENAME), "<-1003>") << "an empty file name is not offered";
    // The error code travels through number as the result. It is the same -1003 that the missing
    // file name gave as text.
    EXPECT_EQ(number(0, URL_INFO_SCHEME), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(number(0, URL_INFO_SCHEMA_VER_MAJOR), 1);
    EXPECT_EQ(number(0, URL_INFO_FILE_VER_MAJOR), 2);
    EXPECT_EQ(number(0, URL_INFO_FILE_VER_MINOR), 3);
    EXPECT_EQ(number(0, URL_INFO_FILE_VER_SUBMINOR), 4);
    EXPECT_EQ(number(0, URL_INFO_FILE_REGISTER_ADDRESS), 0x100000);
    EXPECT_EQ(number(0, URL_INFO_FILE_SIZE), 0x2345);
    // The hash is compared as 20 raw bytes and not as text, matching the 20 bytes of 0xAB put into
    // the first entry.
    std::array<uint8_t, 20> hash{};
    size_t hash_size = hash.size();
    ASSERT_EQ(port.GetPortURLInfo(0, URL_INFO_FILE_SHA1_HASH, &type, hash.data(), &hash_size).code, 0);
    EXPECT_EQ(hash, (std::array<uint8_t, 20>{0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB,
                                             0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB}));

    char module[32] = {};
    size_t module_size = sizeof module;
    ASSERT_EQ(port.GetPortInfo(PORT_INFO_MODULE, &type, module, &module_size).code, 0);
    EXPECT_STREQ(module, "Device");
}

TEST_F(device_over_service, the_stream_channel_goes_to_one_holder_until_released)
{
    // Opened as a consumer opens it: URL list, remote port and all.
    using remote_port_base = gds_producer::producer_device_remote_port_base;
    // Returns an empty pair when the device or its port cannot be opened, so checking the port for
    // null covers those steps and the lookup too.
    const auto open_full = [&](DEVICE_ACCESS_FLAGS flags) -> std::pair<DEV_HANDLE, std::shared_ptr<remote_port_base>> {
        DEV_HANDLE handle = nullptr;
        PORT_HANDLE port_handle = nullptr;
        if (IFOpenDevice(interface_handle, camera_id.c_str(), flags, &handle) != GC_ERR_SUCCESS ||
            DevGetPort(handle, &port_handle) != GC_ERR_SUCCESS)
            return {};
        // The C interface has no call for acquiring the stream channel, so the test goes from the
        // port handle to the object behind it.
        auto found = Producer::lookup_port(port_handle);
        return {handle, found ? std::dynamic_pointer_cast<remote_port_base>(found->shared()) : nullptr};
    };
    auto [handle, port] = open_full(DEVICE_ACCESS_CONTROL);
    ASSERT_NE(port, nullptr) << service->standard_output();

    // Not const, because the test later gives the channel back by assigning an empty handle over
    // it.
    auto first = port->acquire_stream_channel();
    ASSERT_TRUE(first.has_value()) << first.error().message;
    EXPECT_FALSE(first->empty());
    // Asked through the very port that already holds the channel: ownership is per acquired
    // handle, so the same opening is refused too.
    const auto second = port->acquire_stream_channel();
    ASSERT_FALSE(second.has_value());
    // The service's "busy": held by another, with the system's text.
    EXPECT_EQ(second.error().code, GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(second.error().message, std::generic_category().message(EBUSY));

    // Giving the handle back ends the ownership in the service (its close
    // travels on the connection: bounded wait for the next acquire).
    *first = ipc_rpc::client_object_handle();
    // Starts as an error so that the loop runs at least once.
    GenTL::Expected<ipc_rpc::client_object_handle> again = std::unexpected(GenTL::Error(GC_ERR_BUSY, ""));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!again && std::chrono::steady_clock::now() < deadline) {
        again = port->acquire_stream_channel();
        if (!again)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(again.has_value()) << again.error().message;

    // The camera's original document, as the service fetched it.
    const std::vector<std::byte> original = port->get_remote_device_original_genicam();
    // The bytes need not end in a zero, so the view is built with its length and compared with the
    // emulated camera's document in full.
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(original.data()), original.size()),
              camera->genicam_xml());

    // Overwriting the result drops the channel handle, and the port reference follows, so that
    // nothing of this opening is still held when DevClose runs.
    again = std::unexpected(GenTL::Error(GC_ERR_BUSY, ""));
    port.reset();
    ASSERT_EQ(DevClose(handle), GC_ERR_SUCCESS);

    // A reader gets no stream channel.
    auto [reader_handle, reader] = open_full(DEVICE_ACCESS_READONLY);
    ASSERT_NE(reader, nullptr);
    const auto refused = reader->acquire_stream_channel();
    ASSERT_FALSE(refused.has_value());
    // The refusal must name the access mode and not a busy channel, so it does not depend on
    // whether the earlier holder's release has arrived.
    EXPECT_EQ(refused.error().code, GC_ERR_ACCESS_DENIED) << refused.error().message;
    reader.reset();
    EXPECT_EQ(DevClose(reader_handle), GC_ERR_SUCCESS);
}

// A data stream whose transport is the test: it takes buffers and reports
// frames itself, so only the stream channel's ownership involves the service.
class frame_fed_stream final : public gds_producer::producer_async_data_stream {
public:
    explicit frame_fed_stream(device_instance& device)
        : producer_async_data_stream(device, device.make_data_stream_id(), {1234, 6})
    {
    }
    // Stops a running acquisition while this class is still whole; in the base destructor its
    // overrides could no longer be reached.
    ~frame_fed_stream() override
    {
        if (is_acquisition_running())
            (void)StopAcquisition(ACQ_STOP_FLAGS_KILL);
    }
    // Starts the delivery without any transport behind it. The 64 equals the size of the frames
    // that feed reports.
    GenTL::Error prepare_acquisition() override { return start_delivery(3, 64); }

    /// Reports an 8 x 8 Mono8 frame into the next input buffer.
    bool feed(std::uint64_t block_id)
    {
        // A zero user_context means that no input buffer was waiting; feed then reports nothing
        // and returns false.
        const auto slot = pop_input_buffer();
        if (slot.user_context == 0)
            return false;
        std::memset(slot.data, 0x5A, slot.size);
        u3vdrv::impl::stream_channel_image_info image;
        // The sizes have to agree: 8 x 8 pixels of one byte are 64 bytes, which is the valid
        // payload, the number of bytes received and the size of the buffers the test announces.
        image.size_x = 8;
        image.size_y = 8;
        image.pixel_format = 0x01080001;
        image.valid_payload_size = 64;
        u3vdrv::impl::stream_channel_frame_info frame;
        frame.block_id = block_id;
        frame.payload_bytes_received = 64;
        // The context taken from the slot is handed back, which tells the base class the buffer
        // this frame belongs to.
        receive_frame_from_device(slot.user_context, image, frame, false);
        return true;
    }
};

TEST_F(device_over_service, a_data_stream_holds_the_stream_channel_exactly_while_it_acquires)
{
    // Passing true takes the complete open() path, unlike the tests that stop at init().
    ASSERT_NO_FATAL_FAILURE(open_device(DEVICE_ACCESS_CONTROL, true));
    // Built on a reference to the device, so the stream must be gone before TearDown drops the
    // device; the reset at the end of the test sees to that.
    auto stream = std::make_shared<frame_fed_stream>(*device);

    const auto setup = stream->get_stream_channel_setup_info(0);
    ASSERT_TRUE(setup.has_value()) << setup.error().message;
    EXPECT_EQ(setup->serial_number, camera->options().serial_number);
    EXPECT_EQ(setup->vendor_id, camera->options().vendor_id);
    const auto payload = stream->query_stream_channel_payload_size(0);
    ASSERT_TRUE(payload.has_value()) << payload.error().message;
    // The getter must agree with the value the query has just returned.
    EXPECT_EQ(stream->get_stream_channel_payload_size(), *payload);

    for (int index = 0; index < 6; ++index) {
        BUFFER_HANDLE handle = nullptr;
        // Each buffer holds exactly one 64-byte frame, and it is queued at once so that feed finds
        // it as input.
        ASSERT_EQ(stream->AllocAndAnnouceBuffer(64, nullptr, &handle).code, 0);
        ASSERT_EQ(stream->QueueBuffer(handle).code, 0);
    }
    // The second round proves that the stream can start again after a stop, after a refused start
    // and after somebody else held the channel.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // A release of the round before reaches the service on its own time.
        GenTL::Error started(GC_ERR_BUSY, "");
        const auto deadline_start = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (started.failed() && std::chrono::steady_clock::now() < deadline_start) {
            // In the second round the handle given back at the end of the first may still be on
            // its way to the service, so a refused start is repeated until the deadline.
            started = stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE);
            if (started.failed())
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_EQ(started.code, 0) << started.message << service->standard_output();
        EXPECT_TRUE(device->stream_state_flag());
        // The service has one owner for the channel: this stream.
        const auto second = device->acquire_stream_channel();
        ASSERT_FALSE(second.has_value());
        EXPECT_EQ(second.error().message, std::generic_category().message(EBUSY));

        // The block ids begin at 1 again in each round, and the delivered count is expected to be
        // 2 both times, so it has to restart with each acquisition.
        ASSERT_TRUE(stream->feed(1));
        ASSERT_TRUE(stream->feed(2));
        // The camera's settings decide whether the delivery thread takes them.
        const auto delivered_by = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Delivery happens on another thread, so the count is polled; the comparison after the
        // loop reports a timeout together with the delivery mode and the drops.
        while (stream->delivered_count() < 2 && std::chrono::steady_clock::now() < delivered_by)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(stream->delivered_count(), 2U) << "delivery mode " << stream->delivery_mode() << ", dropped "
                                                 << stream->get_num_transmission_drop();

        ASSERT_EQ(stream->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT).code, 0);
        EXPECT_FALSE(device->stream_state_flag());
        // The release travels on the connection: bounded wait until the
        // service grants the channel to someone else.
        GenTL::Expected<ipc_rpc::client_object_handle> again = std::unexpected(GenTL::Error(GC_ERR_BUSY, ""));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!again && std::chrono::steady_clock::now() < deadline) {
            // Success proves that stopping gave the channel up, since the service refused this
            // same call while the stream was acquiring.
            again = device->acquire_stream_channel();
            if (!again)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(again.has_value()) << again.error().message;
        // Held here, it keeps the next start out.
        if (round == 0) {
            // Called once without a retry, because the channel is held right here and the refusal
            // is the expected result. The last round has no following start to keep out, so it
            // skips this.
            const GenTL::Error refused = stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE);
            EXPECT_EQ(refused.code, GC_ERR_RESOURCE_IN_USE);
            // Held outside any data stream, which this process does not
            // note: the service tells that the holder is this process.
            EXPECT_EQ(refused.message, "The camera's data stream is held by this process, through another opening "
                                       "of the camera; it is free again once that opening stops its acquisition");
            // A refused start must leave the stream stopped, otherwise the next round could not
            // start it.
            EXPECT_FALSE(stream->is_acquisition_running());
        }
        *again = ipc_rpc::client_object_handle();
        // The two fed buffers have left the input queue; the flush returns all buffers to it, so
        // the next round starts with six again.
        ASSERT_EQ(stream->FlushQueue(ACQ_QUEUE_ALL_TO_INPUT).code, 0);
    }
    // Destroys the stream while the device it refers to still exists.
    stream.reset();
}

} // namespace

// The producer file liborv-gentl-u3v.cti loaded with dlopen, as a consumer
// loads it, talking to the real service among emulated cameras: opening the
// system, the interface list and its change event, the system description
// with the producer's debug features and the service's features merged in,
// what stays local when the service is gone, a missing service, an opened
// camera (its registers, URL entries, documents, user id and loss), the
// camera's events, its loss and the module events through the event
// functions, and the test consumer listing the cameras from its own process.
#include "gentl_producer/gentl_api.h"
#include "genicam_parser/icategory.h"
#include "genicam_parser/iinteger.h"
#include "genicam_parser/istring.h"

#include "gentl_port_adapter.h"
#include "loaded_cti_fixture.h"
#include "gds_shared/gds_ipc_interface/service_records.h"
#include "genicam_parser/icommand.h"
#include "genicam_parser/ienum_entry.h"
#include "genicam_parser/ienumeration.h"
#include "ipc_rpc/rpc_error_category.h"
#include "support/service_process/program_run.h"
#include "support/service_process/service_client.h"
#include "support/service_process/service_process.h"
#include "support/service_process/test_root_variable.h"
#include "usb_camera/camera.h"
#include "usb_camera/emulated_bus.h"
#include "usb_camera/extra_bus.h"
#include "usb_camera/testbed.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace GenTL;

using usb_camera::testing::emulated_bus;

// Fixture of the tests below: SetUp loads the producer and resolves its C functions into the
// pointers at the end of the class, while the service stays down until a test starts it, as one
// test needs it absent and another needs a lower descriptor limit. A usual test adds cameras,
// calls start_service, init and open, works through the handles, then closes device, interface and
// system in that order.
class cti_service : public gentl_test::loaded_cti_fixture {
protected:
    // The order matters: the test root is set before the base class loads the producer, so that
    // the producer looks for its service in the sandbox and not in the installed place.
    void SetUp() override
    {
        emulated_bus();
        // The producer finds the sandboxed service through the test root.
        service_test::point_test_root(sandbox.root());
        loaded_cti_fixture::SetUp();
        // A fatal assertion in the base class leaves just that function, so it has to be asked for
        // here. Going on would resolve functions from a library that may not be loaded.
        if (HasFatalFailure())
            return;
        // The name is a string and the type is a template argument, so the compiler cannot check
        // that the two belong together. A new entry needs the pointer type that GenTL gives for
        // exactly that function.
        init = resolve<PGCInitLib>("GCInitLib");
        open = resolve<PTLOpen>("TLOpen");
        close = resolve<PTLClose>("TLClose");
        num_interfaces = resolve<PTLGetNumInterfaces>("TLGetNumInterfaces");
        interface_id = resolve<PTLGetInterfaceID>("TLGetInterfaceID");
        update_list = resolve<PTLUpdateInterfaceList>("TLUpdateInterfaceList");
        read_port = resolve<PGCReadPort>("GCReadPort");
        write_port = resolve<PGCWritePort>("GCWritePort");
        port_url = resolve<PGCGetPortURL>("GCGetPortURL");
        last_error = resolve<PGCGetLastError>("GCGetLastError");
        open_interface = resolve<PTLOpenInterface>("TLOpenInterface");
        update_devices = resolve<PIFUpdateDeviceList>("IFUpdateDeviceList");
        num_devices = resolve<PIFGetNumDevices>("IFGetNumDevices");
        device_id = resolve<PIFGetDeviceID>("IFGetDeviceID");
        device_info = resolve<PIFGetDeviceInfo>("IFGetDeviceInfo");
        open_device = resolve<PIFOpenDevice>("IFOpenDevice");
        close_interface = resolve<PIFClose>("IFClose");
        device_port = resolve<PDevGetPort>("DevGetPort");
        device_module_info = resolve<PDevGetInfo>("DevGetInfo");
        close_device = resolve<PDevClose>("DevClose");
        num_urls = resolve<PGCGetNumPortURLs>("GCGetNumPortURLs");
        url_info = resolve<PGCGetPortURLInfo>("GCGetPortURLInfo");
        register_event = resolve<PGCRegisterEvent>("GCRegisterEvent");
        unregister_event = resolve<PGCUnregisterEvent>("GCUnregisterEvent");
        event_data = resolve<PEventGetData>("EventGetData");
    }

    /// The id and first two data bytes of the next module event record (bounded wait).
    std::optional<uint64_t> take_module_event(EVENT_HANDLE event, std::vector<unsigned char>& data)
    {
        // id, four values, data size at 40, data from 48: 648 bytes.
        std::array<unsigned char, 648> record{};
        // The size goes in as the room in the buffer and comes back as the bytes written, so it
        // has to be set again before each call.
        size_t size = record.size();
        // Waits up to 15 seconds for a record. A timeout and any other failure both give nullopt,
        // which compares unequal to whatever id the test expects.
        if (event_data(event, record.data(), &size, 15000) != GC_ERR_SUCCESS)
            return std::nullopt;
        uint64_t event_id = 0;
        uint64_t data_size = 0;
        // Copied out instead of cast, because a byte array has no guaranteed alignment for 64-bit
        // values.
        std::memcpy(&event_id, record.data(), sizeof event_id);
        std::memcpy(&data_size, record.data() + 40, sizeof data_size);
        const unsigned char* first = record.data() + 48;
        // Capped at two bytes, so a longer payload never reaches past what the tests compare, and
        // a size of zero leaves the vector empty. For the id 0x4001 the two bytes are 0x01 and
        // 0x40, the same number in little-endian order.
        data.assign(first, first + std::min<uint64_t>(data_size, 2));
        return event_id;
    }

    /// The interface of the first bus listing a camera, opened (bounded wait for discovery).
    IF_HANDLE open_camera_interface(TL_HANDLE system, std::string& camera)
    {
        // A steady clock keeps the limit at 15 seconds even if the wall clock is set meanwhile.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            // interface_ids refreshes the list on each pass, so a bus found after the first pass
            // is still seen.
            for (const std::string& id : interface_ids(system)) {
                IF_HANDLE iface = nullptr;
                if (open_interface(system, id.c_str(), &iface) != GC_ERR_SUCCESS)
                    continue;
                uint32_t count = 0;
                // The device list is refreshed before it is counted, as GenTL changes it only on
                // an update call. The check for a count above zero comes last and guards the query
                // for index 0 below.
                if (update_devices(iface, nullptr, 1000) == GC_ERR_SUCCESS &&
                    num_devices(iface, &count) == GC_ERR_SUCCESS && count > 0) {
                    char text[256] = {};
                    size_t size = sizeof text;
                    if (device_id(iface, 0, text, &size) == GC_ERR_SUCCESS) {
                        camera = text;
                        // Kept so that a test can open the same interface again through a direct
                        // client of the service.
                        interface_name = id;
                        // The handle is returned open and the caller has to close it. On this path
                        // the close further down is skipped.
                        return iface;
                    }
                }
                // An interface without a camera, or one whose queries failed, is given back before
                // the next is tried, so that polling does not pile up open handles.
                close_interface(iface);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Time ran out. The tests assert on the null handle and print the service's output.
        return nullptr;
    }

    /// The interface listing the camera with this serial, opened, and the camera's id (bounded wait).
    IF_HANDLE open_interface_of(TL_HANDLE system, std::string_view serial, std::string& camera)
    {
        // Same polling as open_camera_interface, but it looks at each device of an interface
        // instead of the first, for tests that must find one particular camera among several.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            for (const std::string& id : interface_ids(system)) {
                IF_HANDLE iface = nullptr;
                if (open_interface(system, id.c_str(), &iface) != GC_ERR_SUCCESS)
                    continue;
                uint32_t count = 0;
                if (update_devices(iface, nullptr, 1000) == GC_ERR_SUCCESS &&
                    num_devices(iface, &count) == GC_ERR_SUCCESS) {
                    // A count of zero skips the loop and falls through to the close, so no
                    // separate check is needed here.
                    for (uint32_t index = 0; index < count; ++index) {
                        char text[256] = {};
                        size_t size = sizeof text;
                        // The serial is looked for anywhere within the device id, so it must not
                        // also be part of another camera's id. The tests use distinct serials such
                        // as CTIDEV01 and CTIEVT01 for this.
                        if (device_id(iface, index, text, &size) == GC_ERR_SUCCESS &&
                            std::string_view(text).find(serial) != std::string_view::npos) {
                            camera = text;
                            interface_name = id;
                            return iface;
                        }
                    }
                }
                // Reached when no device id on this interface held the serial. A match has already
                // returned with the handle still open.
                close_interface(iface);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return nullptr;
    }

    // Answers a text property of an opened device. A failed query gives "<failed>" instead of an
    // empty string, so that a comparison shows at once that the call itself went wrong.
    std::string device_text(DEV_HANDLE device, DEVICE_INFO_CMD command)
    {
        char text[256] = {};
        size_t size = sizeof text;
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        if (device_module_info(device, command, &type, text, &size) != GC_ERR_SUCCESS)
            return "<failed>";
        return text;
    }

    // Asks for the camera's status as the interface sees it now. Any failure gives -1, which is
    // none of the GenTL status values, so an expected status cannot match by accident.
    int32_t access_status(IF_HANDLE iface, const std::string& camera)
    {
        // Without this refresh the answer could come from the list of an earlier update, and a
        // change made by another client in between would be missed.
        if (update_devices(iface, nullptr, 1000) != GC_ERR_SUCCESS)
            return -1;
        int32_t status = -1;
        size_t size = sizeof status;
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        if (device_info(iface, camera.c_str(), DEVICE_INFO_ACCESS_STATUS, &type, &status, &size) != GC_ERR_SUCCESS)
            return -1;
        return status;
    }

    // The reverse of SetUp: the base class finishes first, while the test root still stands, and
    // the root is cleared afterwards so that it does not carry over into the next test. The
    // service itself ends later, when the fixture's members are destroyed.
    void TearDown() override
    {
        loaded_cti_fixture::TearDown();
        service_test::clear_test_root();
    }

    // Called after the cameras are added in most tests, so that discovery meets them on its first
    // pass. It returns void because the ASSERT macros of GoogleTest need that.
    void start_service()
    {
        service.emplace(sandbox, service_test::service_options{{"--log-level", "2"}});
        // TLOpen does not wait for a service to appear but fails with GC_ERR_ACCESS_DENIED, so the
        // socket has to be listening before a test goes on.
        ASSERT_TRUE(service->wait_listening()) << service->standard_output();
    }

    // Refreshes the system's interface list and collects the ids. A failed refresh or count gives
    // an empty vector, and an id that cannot be read is left out, so a position in the result need
    // not be the producer's index.
    std::vector<std::string> interface_ids(TL_HANDLE system)
    {
        std::vector<std::string> ids;
        uint32_t count = 0;
        // The update has to run before the count, since the count and the indexes below refer to
        // the list it builds.
        if (update_list(system, nullptr, 1000) != GC_ERR_SUCCESS || num_interfaces(system, &count) != GC_ERR_SUCCESS)
            return ids;
        for (uint32_t i = 0; i < count; ++i) {
            char id[256] = {};
            size_t size = sizeof id;
            if (interface_id(system, i, id, &size) == GC_ERR_SUCCESS)
                ids.emplace_back(id);
        }
        return ids;
    }

    // Polls until an interface id contains the given text, for instance "Bus 001", and gives up
    // after 15 seconds.
    bool lists_bus(TL_HANDLE system, std::string_view bus)
    {
        // Discovery runs on the service's own thread: the first pass may still run.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            for (const std::string& id : interface_ids(system))
                if (id.find(bus) != std::string::npos)
                    return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Returns the code of the last failed producer call. If the query itself fails the result is
    // 1, which cannot be confused with success, which is 0, or with GenTL's error codes, which are
    // negative.
    GC_ERROR last_error_code()
    {
        // A size query answers the code whatever the text's length.
        GC_ERROR code = 0;
        size_t size = 0;
        return last_error(&code, nullptr, &size) == GC_ERR_SUCCESS ? code : 1;
    }

    // Declared before the service, so it is destroyed after it: the process is gone before the
    // sandbox it runs in.
    service_test::service_sandbox sandbox;
    // Empty until a test emplaces it. The test without a service leaves it so, and there it must
    // not be dereferenced, not even for a failure message.
    std::optional<service_test::service_process> service;
    // These pointers are filled by SetUp and point into the loaded producer, so they can be called
    // only while it stays loaded.
    PGCInitLib init = nullptr;
    PTLOpen open = nullptr;
    PTLClose close = nullptr;
    PTLGetNumInterfaces num_interfaces = nullptr;
    PTLGetInterfaceID interface_id = nullptr;
    PTLUpdateInterfaceList update_list = nullptr;
    PGCReadPort read_port = nullptr;
    PGCWritePort write_port = nullptr;
    PGCGetPortURL port_url = nullptr;
    PGCGetLastError last_error = nullptr;
    PTLOpenInterface open_interface = nullptr;
    PIFUpdateDeviceList update_devices = nullptr;
    PIFGetNumDevices num_devices = nullptr;
    PIFGetDeviceID device_id = nullptr;
    PIFGetDeviceInfo device_info = nullptr;
    PIFOpenDevice open_device = nullptr;
    PIFClose close_interface = nullptr;
    PDevGetPort device_port = nullptr;
    PDevGetInfo device_module_info = nullptr;
    PDevClose close_device = nullptr;
    PGCGetNumPortURLs num_urls = nullptr;
    PGCGetPortURLInfo url_info = nullptr;
    PGCRegisterEvent register_event = nullptr;
    PGCUnregisterEvent unregister_event = nullptr;
    PEventGetData event_data = nullptr;
    // Set together with the returned handle by the two helpers that open an interface, and
    // meaningful only after one of them has succeeded.
    std::string interface_name;
};

// A parsed GenICam document with the port it reads through. The members are destroyed in reverse
// order, so the document goes before the adapter it is bound to. Moving the struct is fine too:
// the adapter stays at its place on the heap and the bound pointer remains valid.
struct loaded_document {
    std::unique_ptr<gentl_test::gentl_port_adapter> adapter;
    std::unique_ptr<GenICam::IGenICamDoc> document;
    // Kept even when parsing fails, so that a test can print what the producer delivered.
    std::string text;

    // Looks up a node by name and asks for one of its interfaces. The document must have been
    // loaded, so tests assert on it first.
    template <typename T>
    T* find(const char* name)
    {
        // The cast turns both an unknown name and a node of another kind into a null pointer, so
        // one ASSERT_NE covers the two cases.
        return dynamic_cast<T*>(document->find_node(name));
    }
};

// Reads the description of any module through its port functions, parses it and connects the named
// port node to the same module, so that features then read and write real registers. On failure
// the document member is null. The port node's name depends on the module: TLPort, InterfacePort,
// DevicePort, or Device for the camera.
loaded_document load_document(PGCReadPort read_port, PGCWritePort write_port, PGCGetPortURL port_url,
                              void* module, const char* port_node)
{
    loaded_document loaded;
    loaded.adapter = std::make_unique<gentl_test::gentl_port_adapter>(read_port, write_port, module);
    loaded.text = loaded.adapter->read_document(port_url);
    // Nothing was read, so there is nothing to parse. The caller sees a null document and an empty
    // text.
    if (loaded.text.empty())
        return loaded;
    loaded.document = GenICam::create_genicam_doc(loaded.text, 0);
    // Binding takes the raw adapter pointer, which is why the adapter travels in the returned
    // struct. The named node has to exist in the document and has to be a port.
    if (loaded.document)
        (void)dynamic_cast<GenICam::IPort&>(*loaded.document->find_node(port_node)).bind(loaded.adapter.get(), 0);
    return loaded;
}

TEST_F(cti_service, opens_lists_the_root_hub_and_merges_the_service_document)
{
    emulated_bus().add_camera({});
    start_service();
    ASSERT_EQ(init(), GC_ERR_SUCCESS);
    TL_HANDLE system = nullptr;
    ASSERT_EQ(open(&system), GC_ERR_SUCCESS) << last_error_text();
    EXPECT_TRUE(lists_bus(system, "Bus 001")) << service->standard_output();

    // The system handle serves as the port here. One document must hold the producer's own nodes
    // and those of the service, which the lookups below check one by one.
    loaded_document loaded = load_document(read_port, write_port, port_url, system, "TLPort");
    ASSERT_NE(loaded.document, nullptr) << loaded.text;
    auto* debug = loaded.find<GenICam::ICategory>("DebugCategory");
    ASSERT_NE(debug, nullptr) << loaded.text;
    auto* root = loaded.find<GenICam::ICategory>("Root");
    ASSERT_NE(root, nullptr);
    EXPECT_NE(loaded.document->find_node("StoreTLSystemGenICamDocument"), nullptr);
    // The service's system features, read through the producer's port.
    EXPECT_NE(loaded.document->find_node("ServiceLogLevel"), nullptr) << loaded.text;
    auto* driver_version = loaded.find<GenICam::IString>("DriverVersion");
    ASSERT_NE(driver_version, nullptr);
    EXPECT_EQ(driver_version->get_val(0).value_or("<failed>"), "1.6.0.894");
    auto* vendor = loaded.find<GenICam::IString>("TLVendorName");
    ASSERT_NE(vendor, nullptr);
    EXPECT_EQ(vendor->get_val(0).value_or("<failed>"), "Velmora Optics GmbH");

    auto* level = loaded.find<GenICam::IInteger>("ProducerLogLevel_Register");
    ASSERT_NE(level, nullptr);
    // set_val returns an error that is false on success, so ASSERT_FALSE here means that the write
    // was accepted.
    ASSERT_FALSE(level->set_val(6, 0));
    EXPECT_EQ(level->get_val(0x200).value_or(-1), 6);
    // 6 was accepted and 7 is refused. The refusal must come from the producer with
    // GC_ERR_INVALID_VALUE, which the next line reads before another call can replace it.
    EXPECT_TRUE(level->set_val(7, 0));
    EXPECT_EQ(last_error_code(), GC_ERR_INVALID_VALUE);
    // The refused write left the earlier value in place. The write of 3 after it shows that a
    // refusal does not block later ones.
    EXPECT_EQ(level->get_val(0x200).value_or(-1), 6);
    ASSERT_FALSE(level->set_val(3, 0));
    EXPECT_EQ(level->get_val(0x200).value_or(-1), 3);

    EXPECT_EQ(close(system), GC_ERR_SUCCESS);
}

TEST_F(cti_service, local_registers_outlive_the_service_and_remote_ones_report_the_closed_connection)
{
    start_service();
    ASSERT_EQ(init(), GC_ERR_SUCCESS);
    TL_HANDLE system = nullptr;
    ASSERT_EQ(open(&system), GC_ERR_SUCCESS) << last_error_text();
    loaded_document loaded = load_document(read_port, write_port, port_url, system, "TLPort");
    ASSERT_NE(loaded.document, nullptr);
    // Both features are looked up while the service runs. The vendor name is answered inside the
    // producer and the log level by the service, so the two differ once the service is gone.
    auto* vendor = loaded.find<GenICam::IString>("TLVendorName");
    auto* service_level = loaded.find<GenICam::IInteger>("ServiceLogLevel_Register");
    ASSERT_NE(vendor, nullptr);
    ASSERT_NE(service_level, nullptr);
    // Proves that the remote read works beforehand. Otherwise the failure awaited below could have
    // a cause other than the killed service.
    ASSERT_TRUE(service_level->get_val(0x200).has_value());

    // SIGKILL cannot be handled, so the service has no chance to say goodbye and the producer
    // learns of the end from the socket alone.
    service->signal(SIGKILL);
    ASSERT_TRUE(service->wait_exit().has_value()) << service->output_report();

    // The producer learns of the closed socket on its receive thread.
    bool closed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!closed && std::chrono::steady_clock::now() < deadline) {
        // The read that fails ends the loop, so the last error checked below belongs to exactly
        // this call.
        closed = !service_level->get_val(0x200).has_value();
        if (!closed)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(closed);
    EXPECT_EQ(last_error_code(), GC_ERR_IO);
    EXPECT_NE(last_error_text().find("Connection was closed"), std::string::npos) << last_error_text();
    EXPECT_EQ(vendor->get_val(0x200).value_or("<failed>"), "Velmora Optics GmbH");
}

TEST_F(cti_service, the_interface_lists_cameras_with_their_access_status)
{
    emulated_bus().add_camera({});
    start_service();
    ASSERT_EQ(init(), GC_ERR_SUCCESS);
    TL_HANDLE system = nullptr;
    ASSERT_EQ(open(&system), GC_ERR_SUCCESS) << last_error_text();
    std::string camera;
    IF_HANDLE iface = open_camera_interface(system, camera);
    ASSERT_NE(iface, nullptr) << service->standard_output();
    // Nobody holds the camera yet. This is the starting point for the busy status further down.
    EXPECT_EQ(access_status(iface, camera), DEVICE_ACCESS_STATUS_READWRITE);
    char user_name[64] = {'x'};
    size_t size = sizeof user_name;
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    EXPECT_EQ(device_info(iface, camera.c_str(), DEVICE_INFO_USER_DEFINED_NAME, &type, user_name, &size),
              GC_ERR_SUCCESS);

    // Open flags the service has no mode for are refused before any call.
    for (const DEVICE_ACCESS_FLAGS flags : {DEVICE_ACCESS_FLAGS(0), DEVICE_ACCESS_FLAGS(1), DEVICE_ACCESS_FLAGS(5)}) {
        DEV_HANDLE device = nullptr;
        EXPECT_EQ(open_device(iface, camera.c_str(), flags, &device), GC_ERR_INVALID_PARAMETER) << flags;
        EXPECT_EQ(device, nullptr);
    }
    // The refused opens must not leave a hold on the camera, neither in the producer nor in the
    // service.
    EXPECT_EQ(access_status(iface, camera), DEVICE_ACCESS_STATUS_READWRITE);

    loaded_document loaded = load_document(read_port, write_port, port_url, iface, "InterfacePort");
    ASSERT_NE(loaded.document, nullptr) << loaded.text;
    EXPECT_NE(loaded.document->find_node("DiscoverEnable"), nullptr) << "the service's interface document";
    EXPECT_NE(loaded.document->find_node("DebugControl"), nullptr);
    auto* reachable = loaded.find<GenICam::IEnumeration>("DeviceReachableStatus");
    ASSERT_NE(reachable, nullptr) << loaded.text;
    auto* unreachable = reachable->get_entry_by_name("Unreachable");
    ASSERT_NE(unreachable, nullptr);
    EXPECT_EQ(unreachable->get_description(), "The currently installed driver is not compatible.");
    // The second argument is passed on to the parser, and value_or(-1) turns a failed read into a
    // number that no comparison here expects.
    EXPECT_EQ(reachable->get_int_value(0x200).value_or(-1), 2);
    auto* install_available = loaded.find<GenICam::IInteger>("DeviceInstallCompatibleDriver_Available_Register");
    ASSERT_NE(install_available, nullptr);
    EXPECT_EQ(install_available->get_val(0x200).value_or(-1), 0) << "a reachable camera needs no driver";
    EXPECT_NE(loaded.document->find_node("DeviceUSBDeviceReset"), nullptr);

    // Another process holds the camera exclusively: the list says busy, and
    // the reset of a camera someone else holds is refused by the service.
    service_test::service_client other(sandbox);
    // This client speaks to the service directly, past the producer, and so plays the part of
    // another program with its own connection.
    ASSERT_TRUE(other.connected());
    const auto other_system = other.create_service_instance();
    ASSERT_TRUE(other_system.has_value());
    using handle_result = std::expected<std::uint64_t, std::error_code>;
    const auto other_interface =
        other.call_as<handle_result>(*other_system, "open_interface", std::string_view(interface_name));
    // Two results are nested: the outer one tells whether the call went through, the inner one
    // what the service answered. The order of the checks matters, because the inner one may be
    // looked at only if the outer one holds a value.
    ASSERT_TRUE(other_interface.has_value() && other_interface->has_value());
    // The first dereference gives the service's answer and the second the handle in it, which
    // names the object that the call is made on.
    const auto held =
        other.call_as<handle_result>(**other_interface, "open_device", std::string_view(camera), std::uint32_t{3});
    ASSERT_TRUE(held.has_value() && held->has_value());
    // access_status refreshes the list first, so the hold of the other client is already visible.
    EXPECT_EQ(access_status(iface, camera), DEVICE_ACCESS_STATUS_BUSY);
    auto* reset = loaded.find<GenICam::ICommand>("DeviceUSBDeviceReset");
    ASSERT_NE(reset, nullptr);
    // execute returns an error as set_val does, so EXPECT_TRUE demands that the command fails.
    EXPECT_TRUE(reset->execute(0));
    EXPECT_EQ(last_error_code(), GC_ERR_ACCESS_DENIED);

    // Closing the other client's device handle releases the camera, and the status must return to
    // what it was at the start.
    EXPECT_FALSE(other.close(**held));
    EXPECT_EQ(access_status(iface, camera), DEVICE_ACCESS_STATUS_READWRITE);
    EXPECT_EQ(close_interface(iface), GC_ERR_SUCCESS);
    EXPECT_EQ(close(system), GC_ERR_SUCCESS);
}

// The fields of a URL the service announces: "local:NAME;ADDRESS;SIZE?SchemaVersion=MAJOR.MINOR.0".
struct announced_url {
    // The text between "local:" and the first semicolon.
    std::string file_name;
    // Address and size are written in hexadecimal in the URL and kept here as plain numbers.
    uint64_t address = 0;
    uint64_t size = 0;
    uint32_t schema_major = 0;
    uint32_t schema_minor = 0;
};

// Splits a URL at its two semicolons and its query. For
// "local:cam.zip;1000;2F?SchemaVersion=1.1.0" the name is cam.zip, the address 0x1000 or 4096, the
// size 0x2F or 47, and the schema version 1.1. A URL that lacks one of these parts gives nullopt.
std::optional<announced_url> parse_announced_url(std::string_view url)
{
    constexpr std::string_view scheme = "local:";
    const size_t first = url.find(';');
    // Without a first semicolon the second is npos as well, so the check below needs to test only
    // the second.
    const size_t second = first == std::string_view::npos ? first : url.find(';', first + 1);
    const size_t query = url.find("?SchemaVersion=");
    if (!url.starts_with(scheme) || second == std::string_view::npos || query == std::string_view::npos)
        return std::nullopt;
    announced_url parsed;
    parsed.file_name = std::string(url.substr(scheme.size(), first - scheme.size()));
    // The positions are turned into lengths here. In the example the semicolons stand at 13 and 18
    // and the query at 21, so the address is the 4 characters from 14 and the size the 2
    // characters from 19.
    parsed.address = std::stoull(std::string(url.substr(first + 1, second - first - 1)), nullptr, 16);
    parsed.size = std::stoull(std::string(url.substr(second + 1, query - second - 1)), nullptr, 16);
    // 15 is the length of "?SchemaVersion=", so the text starts at the major number.
    const std::string version(url.substr(query + 15));
    // Two numbers must be read. What follows the minor number, such as ".0", is ignored.
    if (std::sscanf(version.c_str(), "%u.%u", &parsed.schema_major, &parsed.schema_minor) != 2)
        return std::nullopt;
    return parsed;
}

TEST_F(cti_service, an_opened_camera_serves_its_registers_and_documents_through_the_remote_port)
{
    usb_camera::camera_options options;
    options.serial_number = "CTIDEV01";
    // The reference to the emulated camera is kept, so that the test can compare what the producer
    // reports with what the camera itself holds, and can unplug it later.
    usb_camera::camera& camera_model = emulated_bus().add_camera(options);
    start_service();
    ASSERT_EQ(init(), GC_ERR_SUCCESS);
    TL_HANDLE system = nullptr;
    ASSERT_EQ(open(&system), GC_ERR_SUCCESS) << last_error_text();
    std::string camera;
    IF_HANDLE iface = open_interface_of(system, options.serial_number, camera);
    ASSERT_NE(iface, nullptr) << service->standard_output();
    DEV_HANDLE device = nullptr;
    ASSERT_EQ(open_device(iface, camera.c_str(), DEVICE_ACCESS_CONTROL, &device), GC_ERR_SUCCESS)
        << last_error_text() << service->standard_output();
    PORT_HANDLE remote = nullptr;
    // The remote port is reached through the device and is not closed on its own. The test closes
    // the device alone.
    ASSERT_EQ(device_port(device, &remote), GC_ERR_SUCCESS);

    // The bootstrap registers of the camera: the manufacturer name at 4.
    char manufacturer[64] = {};
    size_t size = sizeof manufacturer;
    ASSERT_EQ(read_port(remote, 4, manufacturer, &size), GC_ERR_SUCCESS) << last_error_text();
    EXPECT_EQ(size, sizeof manufacturer);
    // A name that fills the register would have no terminating zero, so the length is bounded by
    // the buffer.
    EXPECT_EQ(std::string(manufacturer, strnlen(manufacturer, sizeof manufacturer)), options.vendor_name);

    // Every URL entry agrees with the URL the service announced.
    uint32_t count = 0;
    ASSERT_EQ(num_urls(remote, &count), GC_ERR_SUCCESS);
    // With no entry at all the loop below would check nothing and still pass.
    ASSERT_GE(count, 1u);
    for (uint32_t index = 0; index < count; ++index) {
        SCOPED_TRACE(index);
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        char url[512] = {};
        // The previous call left its own answer in size, so it is set to the full buffer again
        // before each query.
        size = sizeof url;
        ASSERT_EQ(url_info(remote, index, URL_INFO_URL, &type, url, &size), GC_ERR_SUCCESS);
        const auto announced = parse_announced_url(url);
        ASSERT_TRUE(announced.has_value()) << url;
        char file_name[256] = {};
        size = sizeof file_name;
        ASSERT_EQ(url_info(remote, index, URL_INFO_FILENAME, &type, file_name, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(file_name, announced->file_name);
        // Reads a numeric URL property of either 4 or 8 bytes. A failure comes back as its
        // negative error code, so one comparison can check both values and expected errors, as the
        // scheme query below does.
        const auto number = [&](URL_INFO_CMD command) -> int64_t {
            uint64_t value = 0;
            size_t value_size = sizeof value;
            const GC_ERROR error = url_info(remote, index, command, &type, &value, &value_size);
            if (error != GC_ERR_SUCCESS)
                return error;
            // The value was zeroed before the call, so a 4-byte answer fills only its lower half
            // on a little-endian machine. Narrowing to 32 bits first makes the choice explicit.
            return value_size == 4 ? static_cast<int64_t>(static_cast<uint32_t>(value)) : static_cast<int64_t>(value);
        };
        EXPECT_EQ(number(URL_INFO_FILE_REGISTER_ADDRESS), static_cast<int64_t>(announced->address));
        EXPECT_EQ(number(URL_INFO_FILE_SIZE), static_cast<int64_t>(announced->size));
        EXPECT_EQ(number(URL_INFO_SCHEMA_VER_MAJOR), announced->schema_major);
        EXPECT_EQ(number(URL_INFO_SCHEMA_VER_MINOR), announced->schema_minor);
        EXPECT_EQ(number(URL_INFO_SCHEME), GC_ERR_NOT_IMPLEMENTED);
        // The service names its file after the document's SHA1.
        uint8_t hash[20] = {};
        size = sizeof hash;
        ASSERT_EQ(url_info(remote, index, URL_INFO_FILE_SHA1_HASH, &type, hash, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(size, sizeof hash);
        // Builds 40 hexadecimal digits from the 20 bytes. The width of two keeps leading zeros, so
        // 0x0a becomes "0a" and not "a".
        std::string hex;
        for (const uint8_t byte : hash)
            hex += fmt::format("{:02x}", byte);
        std::string lower_name = announced->file_name;
        // The name may write the digits in upper case, so it is lowered before the search. The
        // parameter is unsigned char because tolower is undefined for negative values.
        std::ranges::transform(lower_name, lower_name.begin(), [](unsigned char c) { return std::tolower(c); });
        EXPECT_NE(lower_name.find(hex), std::string::npos) << announced->file_name << " " << hex;
    }

    // The whole camera document in one port read, loaded in our parser and
    // reading the camera through the same port.
    loaded_document remote_document = load_document(read_port, write_port, port_url, remote, "Device");
    // The message is cut to 200 characters, since the camera's whole description would bury the
    // rest of the test output.
    ASSERT_NE(remote_document.document, nullptr) << remote_document.text.substr(0, 200);
    auto* vendor = remote_document.find<GenICam::IString>("DeviceVendorName");
    ASSERT_NE(vendor, nullptr);
    EXPECT_EQ(vendor->get_val(0x200).value_or("<failed>"), options.vendor_name);

    // DeviceUserID of the device module: written through its register (the
    // feature keeps the reference document's read-only access), it reaches the
    // camera through the service and reads back through the feature and the
    // info query.
    loaded_document device_document = load_document(read_port, write_port, port_url, device, "DevicePort");
    ASSERT_NE(device_document.document, nullptr) << device_document.text.substr(0, 200);
    auto* user_id = device_document.find<GenICam::IString>("DeviceUserID");
    auto* user_id_register = device_document.find<GenICam::IString>("DeviceUserIDRegister");
    ASSERT_NE(user_id, nullptr);
    ASSERT_NE(user_id_register, nullptr);
    EXPECT_EQ(user_id_register->get_max_length(0).value_or(-1), 64) << "the service's user id length";
    // The write goes through the register node, and the four checks that follow look at the result
    // in the register's feature, the camera itself and the info query.
    EXPECT_FALSE(user_id_register->set_val("Line 3 left", 0)) << last_error_text();
    EXPECT_EQ(user_id->get_val(0x200).value_or("<failed>"), "Line 3 left");
    EXPECT_EQ(camera_model.user_defined_name(), "Line 3 left");
    EXPECT_EQ(device_text(device, DEVICE_INFO_USER_DEFINED_NAME), "Line 3 left");

    // The camera's original document is dumped as the service fetched it.
    const std::string model = device_text(device, DEVICE_INFO_MODEL);
    // The file lies in a directory per user. With user id 1000 that is orv-gentl-u3v-1000 below
    // the temporary directory, and the file name starts with the camera's model.
    const std::filesystem::path dump = std::filesystem::temp_directory_path() /
                                       fmt::format("orv-gentl-u3v-{}", ::getuid()) / (model + "_RemoteDevice_orig.xml");
    // A file left from an earlier run is removed first, so that the one found below must have been
    // written by this command.
    std::filesystem::remove(dump);
    auto* store_original = device_document.find<GenICam::ICommand>("StoreOriginalRemoteDeviceGenICamDocument");
    ASSERT_NE(store_original, nullptr);
    EXPECT_FALSE(store_original->execute(0)) << last_error_text();
    std::error_code missing;
    // This overload reports a missing file through the error code instead of throwing, so the
    // assertion can name the path.
    const auto dump_size = std::filesystem::file_size(dump, missing);
    ASSERT_FALSE(missing) << dump;
    std::string original(static_cast<size_t>(dump_size), '\0');
    std::ifstream stored(dump, std::ios::binary);
    // The buffer has exactly the file's size, and a shorter read would set the stream's fail bit
    // and stop the test here.
    ASSERT_TRUE(stored.read(original.data(), static_cast<std::streamsize>(original.size())).good()) << dump;
    // Compared byte for byte with the document inside the emulated camera, so the dump must be the
    // original and not the form served to consumers.
    EXPECT_EQ(original, camera_model.genicam_xml());
    std::filesystem::remove(dump);

    // Unplugged, the remote port reports the lost device.
    emulated_bus().unplug(camera_model);
    GC_ERROR lost = GC_ERR_SUCCESS;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // Reads may still succeed for a moment after the unplug, so the loop goes on until the first
    // error. If none comes in time, lost stays at success and the check below fails.
    while (lost == GC_ERR_SUCCESS && std::chrono::steady_clock::now() < deadline) {
        size = sizeof manufacturer;
        lost = read_port(remote, 4, manufacturer, &size);
        if (lost == GC_ERR_SUCCESS)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(lost, -10000) << last_error_text();
    // The handles must still close in the normal way after the camera is lost.
    EXPECT_EQ(close_device(device), GC_ERR_SUCCESS);
    EXPECT_EQ(close_interface(iface), GC_ERR_SUCCESS);
    EXPECT_EQ(close(system), GC_ERR_SUCCESS);
}

TEST_F(cti_service, a_camera_event_and_the_loss_of_the_camera_arrive_through_the_event_functions)
{
    usb_camera::camera_options options;
    options.serial_number = "CTIEVT01";
    usb_camera::camera& camera_model = emulated_bus().add_camera(options);
    start_service();
    ASSERT_EQ(init(), GC_ERR_SUCCESS);
    TL_HANDLE system = nullptr;
    ASSERT_EQ(open(&system), GC_ERR_SUCCESS) << last_error_text();
    std::string camera;
    IF_HANDLE iface = open_interface_of(system, options.serial_number, camera);
    ASSERT_NE(iface, nullptr) << service->standard_output();
    DEV_HANDLE device = nullptr;
    ASSERT_EQ(open_device(iface, camera.c_str(), DEVICE_ACCESS_CONTROL, &device), GC_ERR_SUCCESS)
        << last_error_text() << service->standard_output();
    EVENT_HANDLE remote_event = nullptr;
    // Both events are registered before anything happens to the camera, so that no record can
    // arrive unseen.
    ASSERT_EQ(register_event(device, EVENT_REMOTE_DEVICE, &remote_event), GC_ERR_SUCCESS) << last_error_text();
    EVENT_HANDLE error_event = nullptr;
    ASSERT_EQ(register_event(device, EVENT_ERROR, &error_event), GC_ERR_SUCCESS) << last_error_text();
    EVENT_HANDLE twice = nullptr;
    // A module takes one registration for each event type. The second is refused and leaves the
    // first in use, as the error record further down shows.
    EXPECT_EQ(register_event(device, EVENT_ERROR, &twice), GC_ERR_RESOURCE_IN_USE);

    // Nothing waits yet: a short wait times out instead of inventing a record.
    std::array<unsigned char, 576> packet{};
    size_t size = packet.size();
    // 10 milliseconds are enough here, as no event has been sent. The same call with a long limit
    // follows once there is one.
    EXPECT_EQ(event_data(remote_event, packet.data(), &size, 10), GC_ERR_TIMEOUT);

    // A camera event travels from the camera's event endpoint through the
    // service to the consumer as the camera's packet ("U3VE", id at 14).
    ASSERT_TRUE(camera_model.events_enabled()) << "the service did not enable the camera's events";
    camera_model.send_event(0x4321);
    // The timed-out call may have changed the size, so the full buffer is offered again.
    size = packet.size();
    ASSERT_EQ(event_data(remote_event, packet.data(), &size, 15000), GC_ERR_SUCCESS)
        << last_error_text() << service->standard_output();
    uint32_t prefix = 0;
    uint16_t event_id = 0;
    std::memcpy(&prefix, packet.data(), sizeof prefix);
    std::memcpy(&event_id, packet.data() + 14, sizeof event_id);
    // The characters U, 3, V and E are the bytes 55, 33, 56 and 45, which read as a little-endian
    // number give 0x45563355.
    EXPECT_EQ(prefix, 0x45563355u);
    EXPECT_EQ(event_id, 0x4321);

    // Unplugged: the error event reports the loss as -10000 "Device lost".
    emulated_bus().unplug(camera_model);
    // Room for a 4-byte code followed by 256 bytes of text. It starts zeroed, so a shorter text is
    // terminated in any case.
    std::array<unsigned char, 260> error_record{};
    size = error_record.size();
    ASSERT_EQ(event_data(error_event, error_record.data(), &size, 15000), GC_ERR_SUCCESS)
        << last_error_text() << service->standard_output();
    int32_t code = 0;
    std::memcpy(&code, error_record.data(), sizeof code);
    EXPECT_EQ(code, -10000);
    EXPECT_STREQ(reinterpret_cast<const char*>(error_record.data() + 4), "Device lost");

    // The events are unregistered before their device is closed, while the handle they belong to
    // is still valid.
    EXPECT_EQ(unregister_event(device, EVENT_ERROR), GC_ERR_SUCCESS);
    EXPECT_EQ(unregister_event(device, EVENT_REMOTE_DEVICE), GC_ERR_SUCCESS);
    EXPECT_EQ(close_device(device), GC_ERR_SUCCESS);
    EXPECT_EQ(close_interface(iface), GC_ERR_SUCCESS);
    EXPECT_EQ(close(system), GC_ERR_SUCCESS);
}

TEST_F(cti_service, a_new_bus_and_a_plugged_camera_raise_the_module_events_through_the_event_functions)
{
    start_service();
    ASSERT_EQ(init(), GC_ERR_SUCCESS);
    TL_HANDLE system = nullptr;
    ASSERT_EQ(open(&system), GC_ERR_SUCCESS) << last_error_text();
    // No camera was added in this test. The bus is listed all the same, and its interface can be
    // opened before something is plugged into it.
    ASSERT_TRUE(lists_bus(system, "Bus 001")) << service->standard_output();
    IF_HANDLE iface = nullptr;
    for (const std::string& id : interface_ids(system)) {
        if (id.find("Bus 001") != std::string::npos) {
            ASSERT_EQ(open_interface(system, id.c_str(), &iface), GC_ERR_SUCCESS) << last_error_text();
        }
    }
    // Still null if none of the ids named the bus, in which case there is nothing to register an
    // event on.
    ASSERT_NE(iface, nullptr);
    EVENT_HANDLE system_event = nullptr;
    // Registered ahead of the changes below, because a change that came first might raise no
    // record for this handle.
    ASSERT_EQ(register_event(system, EVENT_MODULE, &system_event), GC_ERR_SUCCESS) << last_error_text();
    EVENT_HANDLE interface_event = nullptr;
    ASSERT_EQ(register_event(iface, EVENT_MODULE, &interface_event), GC_ERR_SUCCESS) << last_error_text();

    // A bus that appears: the system's interface list changed (0x4001).
    usb_camera::extra_bus second_bus(emulated_bus());
    // The new bus carries a device that is not a camera, so the record must come from the bus
    // itself. A return of 0 would mean that no device was added.
    ASSERT_NE(second_bus.add_plain_device(), 0);
    std::vector<unsigned char> data;
    EXPECT_EQ(take_module_event(system_event, data), 0x4001u) << service->standard_output();
    // The payload repeats the id in little-endian order, so 0x4001 arrives as 0x01 and then 0x40.
    EXPECT_EQ(data, (std::vector<unsigned char>{0x01, 0x40}));

    // A camera plugged into the interface's bus: its device list changed (0x3001).
    emulated_bus().add_camera({});
    // The record is taken from the interface's event this time, as the change concerns the devices
    // of one bus and not the list of buses.
    EXPECT_EQ(take_module_event(interface_event, data), 0x3001u) << service->standard_output();
    EXPECT_EQ(data, (std::vector<unsigned char>{0x01, 0x30}));

    EXPECT_EQ(unregister_event(iface, EVENT_MODULE), GC_ERR_SUCCESS);
    EXPECT_EQ(unregister_event(system, EVENT_MODULE), GC_ERR_SUCCESS);
    EXPECT_EQ(close_interface(iface), GC_ERR_SUCCESS);
    EXPECT_EQ(close(system), GC_ERR_SUCCESS);
}

// The test consumer as its own process, as users run it, listing the cameras
// through the producer file and the service (at most 60 s).
std::pair<int, std::string> run_consumer(std::vector<std::string> arguments)
{
    // Started directly, not through a shell: under ThreadSanitizer the
    // emulation's preload list holds its runtime, which only programs built
    // with it (as the consumer is) can load.
    std::vector<std::string> command{std::string(ORV_GENTL_CONSUMER)};
    for (std::string& argument : arguments)
        command.push_back(std::move(argument));
    service_test::program_run consumer(std::move(command));
    // A program that could not be started gives -1 with no output, so the caller's comparison with
    // 0 fails.
    if (!consumer.started())
        return {-1, {}};
    const std::optional<int> status = consumer.wait_exit(std::chrono::seconds(60));
    // A consumer still running after 60 seconds has no exit code and is reported as -1 too, but
    // with the output collected so far, which shows how far it came.
    return {status.value_or(-1), consumer.output()};
}

TEST_F(cti_service, the_test_consumer_lists_the_emulated_cameras_and_reads_their_features)
{
    usb_camera::camera_options first;
    first.serial_number = "CONSUME1";
    usb_camera::camera_options second;
    second.serial_number = "CONSUME2";
    // A different model name lets the listing check tell whether each line shows the properties of
    // its own camera.
    second.model_name = "Consumer Second";
    emulated_bus().add_camera(first);
    emulated_bus().add_camera(second);
    start_service();
    // Both cameras discovered before the consumer looks (bounded by the helper's wait).
    ASSERT_EQ(init(), GC_ERR_SUCCESS);
    TL_HANDLE system = nullptr;
    ASSERT_EQ(open(&system), GC_ERR_SUCCESS) << last_error_text();
    std::string camera;
    // Waits until the second camera is listed and also delivers its id, which the consumer run at
    // the end passes on to choose the camera.
    IF_HANDLE iface = open_interface_of(system, second.serial_number, camera);
    ASSERT_NE(iface, nullptr) << service->standard_output();
    // This process lets go of the interface and the system before the consumer opens them from its
    // own.
    EXPECT_EQ(close_interface(iface), GC_ERR_SUCCESS);
    EXPECT_EQ(close(system), GC_ERR_SUCCESS);

    const auto [exit_code, output] = run_consumer({"--cti", ORV_GENTL_TEST_CTI, "--frames", "0"});
    EXPECT_EQ(exit_code, 0) << output;
    const auto has_line = [&output](const std::string& part) {
        return output.find(part) != std::string::npos;
    };
    // The info query answers the transport layer's short name, the feature
    // its enumeration entry.
    EXPECT_TRUE(has_line("system: vendor=Velmora Optics GmbH model=orv-gentl-u3v tl_type=U3V\n")) << output;
    EXPECT_TRUE(has_line("  system features: TLVendorName=Velmora Optics GmbH TLModelName=orv-gentl-u3v "
                         "TLType=USB3Vision\n"))
        << output;
    EXPECT_TRUE(has_line("interface[0]: USB RootHub Bus 001")) << output;
    for (const usb_camera::camera_options* options : {&first, &second}) {
        SCOPED_TRACE(options->serial_number);
        // Ends with the newline, so that it can match only at the end of a complete line.
        const std::string listed = fmt::format("vendor={} model={}\n", options->vendor_name, options->model_name);
        bool found = false;
        std::size_t from = 0;
        // Walks over the device lines one at a time. The serial and the vendor and model must
        // stand in the same line, since a search over the whole output would also pass if the two
        // cameras had swapped their properties.
        while (!found && (from = output.find("  device[", from)) != std::string::npos) {
            const std::size_t end = output.find('\n', from);
            // The line is taken with its newline, which the comparison below needs. At the end of
            // output without a newline, npos takes the rest.
            const std::string line = output.substr(from, end == std::string::npos ? end : end - from + 1);
            found = line.find(options->serial_number) != std::string::npos && line.ends_with(listed);
            // The search goes on behind this line. After a last line without a newline from is
            // npos, and the next find then ends the loop.
            from = end;
        }
        EXPECT_TRUE(found) << output;
    }
    EXPECT_FALSE(has_line("error:")) << output;

    // The camera chosen by its id, opened: the device module's features and
    // the camera's whole description read through the remote port. Only these
    // lines are checked; what the stream does afterwards is another matter.
    const auto [opened_code, opened] =
        run_consumer({"--cti", ORV_GENTL_TEST_CTI, "--frames", "1", "--timeout-ms", "2000", "--device", camera});
    // The exit code of this run is left unchecked, because it also depends on the frame that was
    // asked for.
    EXPECT_NE(opened.find(fmt::format("opened device {}\n", camera)), std::string::npos) << opened;
    EXPECT_NE(opened.find(fmt::format("  device features: DeviceID={} DeviceVendorName={} DeviceType=", camera,
                                      second.vendor_name)),
              std::string::npos)
        << opened;
    // The service serves its own form of the camera's description; it loaded
    // in the consumer's parser when this line appears.
    EXPECT_NE(opened.find("remote device: description of "), std::string::npos) << opened;
    EXPECT_NE(opened.find(" bytes read in one port read\n"), std::string::npos) << opened;
    (void)opened_code;
}

TEST_F(cti_service, without_a_service_tl_open_fails_with_the_socket_path_each_time)
{
    // GCInitLib must succeed without a service, as the connection is not needed before TLOpen.
    ASSERT_EQ(init(), GC_ERR_SUCCESS);
    // The second attempt shows that a failed open leaves nothing behind that would change the
    // answer, and that the reason is given in full again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        TL_HANDLE system = nullptr;
        EXPECT_EQ(open(&system), GC_ERR_ACCESS_DENIED);
        const std::string text = last_error_text();
        EXPECT_NE(text.find("Failed to connect to service via service-pipe '"), std::string::npos) << text;
        // The path must be the one inside the sandbox, which also proves that the producer
        // followed the test root.
        EXPECT_NE(text.find(sandbox.socket_path().string()), std::string::npos) << text;
        EXPECT_NE(text.find("CTI version '1.6.0.894'"), std::string::npos) << text;
        // It says where to look: whether the service runs.
        EXPECT_NE(text.find("Is the service running? (systemctl status orv-gentl-u3v-service)"), std::string::npos)
            << text;
    }
}

TEST_F(cti_service, tl_open_turned_away_at_the_users_limit_of_connections_says_so_at_once)
{
    // 256 descriptors narrow the service's limit to 8 connections per user.
    service_test::service_options options{{"--log-level", "2"}};
    options.descriptor_limit = 256;
    service.emplace(sandbox, options);
    ASSERT_TRUE(service->wait_listening()) << service->standard_output();
    std::vector<std::unique_ptr<service_test::service_client>> held;
    std::error_code refused;
    // Connects until one client is turned away. The bound of 9 lies one above the limit, so the
    // loop also ends if the service never refuses.
    while (held.size() < 9 && !refused) {
        auto client = std::make_unique<service_test::service_client>(sandbox);
        if (client->connected())
            held.push_back(std::move(client));
        else
            refused = client->connect_error();
    }
    // The service closes the socket of a client over the limit before its
    // announce: the connect ends with that, not with its time limit.
    EXPECT_EQ(refused, ipc_rpc::make_error_code(ipc_rpc::status::connection_closed)) << refused.message();
    // (The probe of wait_listening may still count for a moment.)
    EXPECT_LE(held.size(), 8u);
    // 8 is the full limit, and 7 results when the probe's connection still takes one of the
    // places.
    EXPECT_GE(held.size(), 7u);

    ASSERT_EQ(init(), GC_ERR_SUCCESS);
    TL_HANDLE system = nullptr;
    // The producer is now one more connection of the same user, so it is refused while the held
    // clients still occupy the limit.
    EXPECT_EQ(open(&system), GC_ERR_ACCESS_DENIED);
    const std::string text = last_error_text();
    EXPECT_NE(text.find("the service is running but closed the connection"), std::string::npos) << text;
    EXPECT_NE(text.find("limit of 64 connections"), std::string::npos) << text;
    EXPECT_NE(text.find("(journalctl -u orv-gentl-u3v-service)"), std::string::npos) << text;
    // The hint for a service that is down would mislead here, so the two kinds of refusal must
    // have different texts.
    EXPECT_EQ(text.find("Is the service running?"), std::string::npos) << text;

    // With the user's connections closed, the next open succeeds.
    held.clear();
    // The service notices the closed connections a little later, so the first attempts may still
    // be refused.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    GC_ERROR opened = GC_ERR_ACCESS_DENIED;
    // Only the refusal expected here is retried. Another error ends the loop at once and is
    // reported by the assertion below, as is a refusal that lasts beyond the deadline.
    while ((opened = open(&system)) == GC_ERR_ACCESS_DENIED && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(opened, GC_ERR_SUCCESS) << last_error_text();
    EXPECT_EQ(close(system), GC_ERR_SUCCESS);
}

} // namespace

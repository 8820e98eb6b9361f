// The producer file liborv-gentl-u3v.cti loaded with dlopen, as a consumer
// loads it, talking to the real service among emulated cameras: opening the
// system, the interface list and its change event, the system description
// with the producer's debug features and the service's features merged in,
// what stays local when the service is gone, and a missing service.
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
#include "support/service_process/service_client.h"
#include "support/service_process/service_process.h"
#include "usb_camera/testbed.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <thread>

namespace {

using namespace GenTL;

usb_camera::testbed& emulated_bus()
{
    // Before any libusb context of this process and before the service starts.
    static auto made = usb_camera::testbed::create();
    if (!made) {
        ADD_FAILURE() << "no emulated USB bus: " << made.error();
        std::abort();
    }
    return **made;
}

class cti_service : public gentl_test::loaded_cti_fixture {
protected:
    void SetUp() override
    {
        emulated_bus();
        // The producer finds the sandboxed service through the test root.
        ::setenv("ORV_GENTL_TEST_ROOT", sandbox.root().c_str(), 1);
        loaded_cti_fixture::SetUp();
        if (HasFatalFailure())
            return;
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
    }

    /// The interface of the first bus listing a camera, opened (bounded wait for discovery).
    IF_HANDLE open_camera_interface(TL_HANDLE system, std::string& camera)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            for (const std::string& id : interface_ids(system)) {
                IF_HANDLE iface = nullptr;
                if (open_interface(system, id.c_str(), &iface) != GC_ERR_SUCCESS)
                    continue;
                uint32_t count = 0;
                if (update_devices(iface, nullptr, 1000) == GC_ERR_SUCCESS &&
                    num_devices(iface, &count) == GC_ERR_SUCCESS && count > 0) {
                    char text[256] = {};
                    size_t size = sizeof text;
                    if (device_id(iface, 0, text, &size) == GC_ERR_SUCCESS) {
                        camera = text;
                        interface_name = id;
                        return iface;
                    }
                }
                close_interface(iface);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return nullptr;
    }

    int32_t access_status(IF_HANDLE iface, const std::string& camera)
    {
        if (update_devices(iface, nullptr, 1000) != GC_ERR_SUCCESS)
            return -1;
        int32_t status = -1;
        size_t size = sizeof status;
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        if (device_info(iface, camera.c_str(), DEVICE_INFO_ACCESS_STATUS, &type, &status, &size) != GC_ERR_SUCCESS)
            return -1;
        return status;
    }

    void TearDown() override
    {
        loaded_cti_fixture::TearDown();
        ::unsetenv("ORV_GENTL_TEST_ROOT");
    }

    void start_service()
    {
        service.emplace(sandbox, service_test::service_options{{"--log-level", "2"}});
        ASSERT_TRUE(service->wait_listening()) << service->standard_output();
    }

    std::vector<std::string> interface_ids(TL_HANDLE system)
    {
        std::vector<std::string> ids;
        uint32_t count = 0;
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

    GC_ERROR last_error_code()
    {
        GC_ERROR code = 0;
        char text[256] = {};
        size_t size = sizeof text;
        return last_error(&code, text, &size) == GC_ERR_SUCCESS ? code : 1;
    }

    service_test::service_sandbox sandbox;
    std::optional<service_test::service_process> service;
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
    std::string interface_name;
};

struct loaded_document {
    std::unique_ptr<gentl_test::gentl_port_adapter> adapter;
    std::unique_ptr<GenICam::IGenICamDoc> document;
    std::string text;

    template <typename T>
    T* find(const char* name)
    {
        return dynamic_cast<T*>(document->find_node(name));
    }
};

loaded_document load_document(PGCReadPort read_port, PGCWritePort write_port, PGCGetPortURL port_url,
                              void* module, const char* port_node)
{
    loaded_document loaded;
    loaded.adapter = std::make_unique<gentl_test::gentl_port_adapter>(read_port, write_port, module);
    loaded.text = loaded.adapter->read_document(port_url);
    if (loaded.text.empty())
        return loaded;
    loaded.document = GenICam::create_genicam_doc(loaded.text, 0);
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
    ASSERT_FALSE(level->set_val(6, 0));
    EXPECT_EQ(level->get_val(0x200).value_or(-1), 6);
    EXPECT_TRUE(level->set_val(7, 0));
    EXPECT_EQ(last_error_code(), GC_ERR_INVALID_VALUE);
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
    auto* vendor = loaded.find<GenICam::IString>("TLVendorName");
    auto* service_level = loaded.find<GenICam::IInteger>("ServiceLogLevel_Register");
    ASSERT_NE(vendor, nullptr);
    ASSERT_NE(service_level, nullptr);
    ASSERT_TRUE(service_level->get_val(0x200).has_value());

    service->signal(SIGKILL);
    ASSERT_TRUE(service->wait_exit().has_value());

    // The producer learns of the closed socket on its receive thread.
    bool closed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!closed && std::chrono::steady_clock::now() < deadline) {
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
    EXPECT_EQ(reachable->get_int_value(0x200).value_or(-1), 2);
    auto* install_available = loaded.find<GenICam::IInteger>("DeviceInstallCompatibleDriver_Available_Register");
    ASSERT_NE(install_available, nullptr);
    EXPECT_EQ(install_available->get_val(0x200).value_or(-1), 0) << "a reachable camera needs no driver";
    EXPECT_NE(loaded.document->find_node("DeviceUSBDeviceReset"), nullptr);

    // Another process holds the camera exclusively: the list says busy, and
    // the reset of a camera someone else holds is refused by the service.
    service_test::service_client other(sandbox);
    ASSERT_TRUE(other.connected());
    const auto other_system = other.create_service_instance();
    ASSERT_TRUE(other_system.has_value());
    using handle_result = std::expected<std::uint64_t, std::error_code>;
    const auto other_interface =
        other.call_as<handle_result>(*other_system, "open_interface", std::string_view(interface_name));
    ASSERT_TRUE(other_interface.has_value() && other_interface->has_value());
    const auto held =
        other.call_as<handle_result>(**other_interface, "open_device", std::string_view(camera), std::uint32_t{3});
    ASSERT_TRUE(held.has_value() && held->has_value());
    EXPECT_EQ(access_status(iface, camera), DEVICE_ACCESS_STATUS_BUSY);
    auto* reset = loaded.find<GenICam::ICommand>("DeviceUSBDeviceReset");
    ASSERT_NE(reset, nullptr);
    EXPECT_TRUE(reset->execute(0));
    EXPECT_EQ(last_error_code(), GC_ERR_ACCESS_DENIED);

    EXPECT_FALSE(other.close(**held));
    EXPECT_EQ(access_status(iface, camera), DEVICE_ACCESS_STATUS_READWRITE);
    EXPECT_EQ(close_interface(iface), GC_ERR_SUCCESS);
    EXPECT_EQ(close(system), GC_ERR_SUCCESS);
}

TEST_F(cti_service, without_a_service_tl_open_fails_with_the_socket_path_each_time)
{
    ASSERT_EQ(init(), GC_ERR_SUCCESS);
    for (int attempt = 0; attempt < 2; ++attempt) {
        TL_HANDLE system = nullptr;
        EXPECT_EQ(open(&system), GC_ERR_ACCESS_DENIED);
        const std::string text = last_error_text();
        EXPECT_NE(text.find("Failed to connect to service via service-pipe '"), std::string::npos) << text;
        EXPECT_NE(text.find(sandbox.socket_path().string()), std::string::npos) << text;
        EXPECT_NE(text.find("CTI version '1.6.0.894'"), std::string::npos) << text;
    }
}

} // namespace

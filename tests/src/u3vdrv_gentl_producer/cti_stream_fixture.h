// Base fixture of the acquisition tests that load the producer file with
// dlopen beside the real service among emulated cameras: the exports a
// consumer streams with, resolved by name, the service's sandbox, and the
// lookup of a camera's interface by serial number.
#pragma once

#include "gentl_producer/gentl_api.h"

#include "loaded_cti_fixture.h"
#include "support/service_process/service_process.h"
#include "support/service_process/test_root_variable.h"
#include "usb_camera/emulated_bus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace gentl_test {

// Tests derive from this fixture to call the library through plain function pointers. SetUp fills
// the pointers once the base fixture has loaded the library, and find_camera uses them to turn a
// serial number into an open interface. The service member stays empty and neither init nor
// open_system is called here, so a test does all three itself before it looks for a camera.
class cti_stream_fixture : public loaded_cti_fixture {
protected:
    void SetUp() override
    {
        // The bus comes first: before the library's libusb context and before the service.
        usb_camera::testing::emulated_bus();
        // Set before the base fixture loads the library, so nothing that runs during loading can
        // get ahead of it.
        service_test::point_test_root(sandbox.root());
        loaded_cti_fixture::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so it has to be
        // checked here before any symbol is resolved.
        if (HasFatalFailure())
            return;
// One name yields both the pointer type and the symbol string: ORV_RESOLVE(init, GCInitLib)
// becomes init = resolve<GenTL::PGCInitLib>("GCInitLib"). The type and the looked-up export
// therefore cannot drift apart.
#define ORV_RESOLVE(member, name) member = resolve<GenTL::P##name>(#name)
        ORV_RESOLVE(init, GCInitLib);
        ORV_RESOLVE(open_system, TLOpen);
        ORV_RESOLVE(close_system, TLClose);
        ORV_RESOLVE(update_interfaces, TLUpdateInterfaceList);
        ORV_RESOLVE(num_interfaces, TLGetNumInterfaces);
        ORV_RESOLVE(interface_id, TLGetInterfaceID);
        ORV_RESOLVE(open_interface, TLOpenInterface);
        ORV_RESOLVE(close_interface, IFClose);
        ORV_RESOLVE(update_devices, IFUpdateDeviceList);
        ORV_RESOLVE(num_devices, IFGetNumDevices);
        ORV_RESOLVE(device_id, IFGetDeviceID);
        ORV_RESOLVE(open_device, IFOpenDevice);
        ORV_RESOLVE(close_device, DevClose);
        ORV_RESOLVE(device_port, DevGetPort);
        ORV_RESOLVE(stream_id, DevGetDataStreamID);
        ORV_RESOLVE(open_stream, DevOpenDataStream);
        ORV_RESOLVE(close_stream, DSClose);
        ORV_RESOLVE(announce, DSAnnounceBuffer);
        ORV_RESOLVE(queue, DSQueueBuffer);
        ORV_RESOLVE(revoke, DSRevokeBuffer);
        ORV_RESOLVE(flush, DSFlushQueue);
        ORV_RESOLVE(start, DSStartAcquisition);
        ORV_RESOLVE(stop, DSStopAcquisition);
        ORV_RESOLVE(stream_info, DSGetInfo);
        ORV_RESOLVE(buffer_info, DSGetBufferInfo);
        ORV_RESOLVE(register_event, GCRegisterEvent);
        ORV_RESOLVE(unregister_event, GCUnregisterEvent);
        ORV_RESOLVE(event_data, EventGetData);
        ORV_RESOLVE(event_data_info, EventGetDataInfo);
        ORV_RESOLVE(event_kill, EventKill);
        ORV_RESOLVE(read_port, GCReadPort);
        ORV_RESOLVE(write_port, GCWritePort);
        ORV_RESOLVE(port_url, GCGetPortURL);
#undef ORV_RESOLVE
    }

    void TearDown() override
    {
        // The reverse of SetUp: the base fixture finishes with the library while the test root is
        // still set.
        loaded_cti_fixture::TearDown();
        service_test::clear_test_root();
    }

    /// The camera's device id and the interface that lists it, opened (bounded wait for discovery).
    GenTL::IF_HANDLE find_camera(GenTL::TL_HANDLE system, std::string_view serial, std::string& camera)
    {
        using namespace GenTL;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            // Starts at zero on each pass because the results of the two calls below are dropped:
            // a failed query gives an empty loop and the next pass tries again.
            uint32_t interfaces = 0;
            (void)update_interfaces(system, nullptr, 1000);
            (void)num_interfaces(system, &interfaces);
            for (uint32_t i = 0; i < interfaces; ++i) {
                char id[256] = {};
                // Carries the buffer's capacity into the call, and the call may overwrite it.
                size_t size = sizeof id;
                IF_HANDLE iface = nullptr;
                if (interface_id(system, i, id, &size) != GC_ERR_SUCCESS ||
                    open_interface(system, id, &iface) != GC_ERR_SUCCESS)
                    continue;
                uint32_t devices = 0;
                (void)update_devices(iface, nullptr, 1000);
                (void)num_devices(iface, &devices);
                for (uint32_t d = 0; d < devices; ++d) {
                    char text[256] = {};
                    // The previous id query may have changed size, so the full capacity is
                    // restored for each device.
                    size = sizeof text;
                    // The serial may stand anywhere in the id, so "CAM1" would also match a camera
                    // "CAM12"; serials on the bus should not contain one another.
                    if (device_id(iface, d, text, &size) == GC_ERR_SUCCESS &&
                        std::string_view(text).find(serial) != std::string_view::npos) {
                        camera = text;
                        // This interface stays open and the caller has to close it; interfaces
                        // without the camera are closed before the search moves on.
                        return iface;
                    }
                }
                (void)close_interface(iface);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // On timeout the camera string is left as the caller passed it, so the handle is what
        // tells success.
        return nullptr;
    }

    // Declared before the service, hence destroyed after it: the process object goes while its
    // sandbox still exists.
    service_test::service_sandbox sandbox;
    std::optional<service_test::service_process> service;

    // These pointers are null until SetUp resolves them, and they stay null if the base SetUp
    // fails.
    GenTL::PGCInitLib init = nullptr;
    GenTL::PTLOpen open_system = nullptr;
    GenTL::PTLClose close_system = nullptr;
    GenTL::PTLUpdateInterfaceList update_interfaces = nullptr;
    GenTL::PTLGetNumInterfaces num_interfaces = nullptr;
    GenTL::PTLGetInterfaceID interface_id = nullptr;
    GenTL::PTLOpenInterface open_interface = nullptr;
    GenTL::PIFClose close_interface = nullptr;
    GenTL::PIFUpdateDeviceList update_devices = nullptr;
    GenTL::PIFGetNumDevices num_devices = nullptr;
    GenTL::PIFGetDeviceID device_id = nullptr;
    GenTL::PIFOpenDevice open_device = nullptr;
    GenTL::PDevClose close_device = nullptr;
    GenTL::PDevGetPort device_port = nullptr;
    GenTL::PDevGetDataStreamID stream_id = nullptr;
    GenTL::PDevOpenDataStream open_stream = nullptr;
    GenTL::PDSClose close_stream = nullptr;
    GenTL::PDSAnnounceBuffer announce = nullptr;
    GenTL::PDSQueueBuffer queue = nullptr;
    GenTL::PDSRevokeBuffer revoke = nullptr;
    GenTL::PDSFlushQueue flush = nullptr;
    GenTL::PDSStartAcquisition start = nullptr;
    GenTL::PDSStopAcquisition stop = nullptr;
    GenTL::PDSGetInfo stream_info = nullptr;
    GenTL::PDSGetBufferInfo buffer_info = nullptr;
    GenTL::PGCRegisterEvent register_event = nullptr;
    GenTL::PGCUnregisterEvent unregister_event = nullptr;
    GenTL::PEventGetData event_data = nullptr;
    GenTL::PEventGetDataInfo event_data_info = nullptr;
    GenTL::PEventKill event_kill = nullptr;
    GenTL::PGCReadPort read_port = nullptr;
    GenTL::PGCWritePort write_port = nullptr;
    GenTL::PGCGetPortURL port_url = nullptr;
};

} // namespace gentl_test

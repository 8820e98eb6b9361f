// Firmware updates as a consumer runs them: the producer file loaded with
// dlopen, a package path written into the interface's firmware features, the
// real service uploading it to an emulated camera whose flash checks every
// piece by its CRC registers, and state and progress read back through the
// same features; an interface closed while its upload runs.
#include "gentl_producer/gentl_api.h"
#include "genicam_parser/icommand.h"
#include "genicam_parser/ienum_entry.h"
#include "genicam_parser/ienumeration.h"
#include "genicam_parser/iinteger.h"
#include "genicam_parser/istring.h"

#include "gentl_port_adapter.h"
#include "loaded_cti_fixture.h"
#include "support/service_process/service_process.h"
#include "support/service_process/test_root_variable.h"

#include "firmware_camera/flash_package.h"
#include "flash_model/nor_flash.h"
#include "usb_camera/camera.h"
#include "usb_camera/emulated_bus.h"
#include "usb_camera/testbed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

namespace {

using namespace GenTL;

// The tests share a fixture that plugs one emulated camera into the bus for the whole suite, while
// each test gets a new flash model, sandbox and service process. SetUp has the service listening
// before it opens the GenTL system, and TearDown undoes this in the opposite direction. A test
// looks for an interface that lists the camera, builds a node map over that interface's port,
// writes a package path into one feature and executes another. The outcome is then checked twice:
// through the features, whose reads travel via the adapter to GCReadPort, and directly in the
// flash model, which the test still holds.
constexpr uint32_t image_offset = 0x10000;
// Bypasses the node map's cache: every read asks the producer.
constexpr uint32_t uncached = 0x200;

using usb_camera::testing::emulated_bus;

// One flash group for the emulated camera's product id (1).
std::vector<uint8_t> flash_package(const std::vector<uint8_t>& image)
{
    return firmware_camera::flash_package(
        image, {.version = "5", .description = "Emulated Camera", .image_offset = image_offset});
}

// Fills the image with a pattern that starts 5, 36, 67 and wraps at a byte: index 9 gives 284,
// stored as 28. As 31 is odd, the 256 byte values each occur once before the pattern repeats, so
// data shifted by anything but a multiple of 256 fails the comparison.
std::vector<uint8_t> image_of(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 31 + 5);
    return bytes;
}

/// The interface's description read through its port and bound to it.
struct interface_document {
    // Must stay declared ahead of the document: the node map is bound to this adapter by raw
    // pointer, and members are destroyed in reverse order, so the document goes first.
    std::unique_ptr<gentl_test::gentl_port_adapter> adapter;
    std::unique_ptr<GenICam::IGenICamDoc> document;
    // Kept even when parsing fails, so that the assertions can print what the port delivered.
    std::string text;

    template <typename T>
    T* find(const char* name)
    {
        // A missing document and a node of another interface type both give nullptr, so callers
        // can test the result once.
        return document ? dynamic_cast<T*>(document->find_node(name)) : nullptr;
    }
};

class firmware_update_cti : public gentl_test::loaded_cti_fixture {
protected:
    // Runs once before the first test, when no fixture object exists, which is why the camera
    // pointer is static.
    static void SetUpTestSuite()
    {
        // An upload sends hundreds of commands; a loaded machine must not fail one.
        usb_camera::camera_options options;
        options.maximum_device_response_time_ms = 2000;
        camera_ = &emulated_bus().add_camera(options);
    }

    void SetUp() override
    {
        // A new flash per test keeps an image written by an earlier test from satisfying this one.
        // The fixture holds its own reference so that it can read the contents after the upload.
        flash = std::make_shared<flash_model::nor_flash>();
        camera_->attach_flash(flash);
        // Set before the base SetUp and before the service starts, so both run with the sandbox as
        // test root.
        service_test::point_test_root(sandbox.root());
        loaded_cti_fixture::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so the failure has to be
        // checked here before symbols are resolved.
        if (HasFatalFailure())
            return;
        // The function type and the symbol name are paired by hand; the compiler cannot notice a
        // mismatch between them.
        init = resolve<PGCInitLib>("GCInitLib");
        open = resolve<PTLOpen>("TLOpen");
        close = resolve<PTLClose>("TLClose");
        num_interfaces = resolve<PTLGetNumInterfaces>("TLGetNumInterfaces");
        interface_id = resolve<PTLGetInterfaceID>("TLGetInterfaceID");
        update_list = resolve<PTLUpdateInterfaceList>("TLUpdateInterfaceList");
        read_port = resolve<PGCReadPort>("GCReadPort");
        write_port = resolve<PGCWritePort>("GCWritePort");
        port_url = resolve<PGCGetPortURL>("GCGetPortURL");
        open_interface = resolve<PTLOpenInterface>("TLOpenInterface");
        update_devices = resolve<PIFUpdateDeviceList>("IFUpdateDeviceList");
        num_devices = resolve<PIFGetNumDevices>("IFGetNumDevices");
        device_id = resolve<PIFGetDeviceID>("IFGetDeviceID");
        open_device = resolve<PIFOpenDevice>("IFOpenDevice");
        close_device = resolve<PDevClose>("DevClose");
        close_interface = resolve<PIFClose>("IFClose");
        register_event = resolve<PGCRegisterEvent>("GCRegisterEvent");
        unregister_event = resolve<PGCUnregisterEvent>("GCUnregisterEvent");
        event_data = resolve<PEventGetData>("EventGetData");

        folder = std::filesystem::path(sandbox.root()) / "packages";
        std::filesystem::create_directories(folder);
        service.emplace(sandbox, service_test::service_options{{"--log-level", "2"}});
        ASSERT_TRUE(service->wait_listening()) << service->standard_output();
        ASSERT_EQ(init(), GC_ERR_SUCCESS);
        // The handle also tells TearDown whether there is a system to close.
        ASSERT_EQ(open(&system), GC_ERR_SUCCESS) << last_error_text();
    }

    // GoogleTest calls this even after a fatal failure in SetUp, so the system and the service may
    // each be absent.
    void TearDown() override
    {
        if (system != nullptr) {
            EXPECT_EQ(close(system), GC_ERR_SUCCESS);
        }
        loaded_cti_fixture::TearDown();
        // The service outlives every upload and its interface objects, and stops cleanly.
        if (service) {
            service->signal(SIGTERM);
            EXPECT_EQ(service->wait_exit(), 0) << service->output_report();
        }
        // Cleared last, after the service that ran under this root has exited.
        service_test::clear_test_root();
    }

    /// The first interface listing a camera, opened, and the camera's id (bounded wait).
    IF_HANDLE open_camera_interface(std::string& camera)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            uint32_t count = 0;
            // A failed call counts as no interfaces, which leads to the sleep and another attempt
            // instead of failing the test.
            if (update_list(system, nullptr, 1000) != GC_ERR_SUCCESS || num_interfaces(system, &count) != GC_ERR_SUCCESS)
                count = 0;
            for (uint32_t i = 0; i < count; ++i) {
                char id[256] = {};
                // In and out parameter: it carries the buffer's capacity into the call, so it is
                // set anew for each interface.
                size_t size = sizeof id;
                IF_HANDLE iface = nullptr;
                if (interface_id(system, i, id, &size) != GC_ERR_SUCCESS ||
                    open_interface(system, id, &iface) != GC_ERR_SUCCESS)
                    continue;
                uint32_t devices = 0;
                char text[256] = {};
                size_t text_size = sizeof text;
                // The count is checked first because index 0 is valid only when a device is
                // listed.
                if (update_devices(iface, nullptr, 1000) == GC_ERR_SUCCESS &&
                    num_devices(iface, &devices) == GC_ERR_SUCCESS && devices > 0 &&
                    device_id(iface, 0, text, &text_size) == GC_ERR_SUCCESS) {
                    camera = text;
                    return iface;
                }
                // Only the interface that is returned stays open, and the caller must close it;
                // one without a camera is released before the next is tried.
                close_interface(iface);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return nullptr;
    }

    interface_document load_interface_document(IF_HANDLE iface)
    {
        interface_document loaded;
        loaded.adapter = std::make_unique<gentl_test::gentl_port_adapter>(read_port, write_port, iface);
        loaded.text = loaded.adapter->read_document(port_url);
        // The caller sees the failure as a null document.
        if (loaded.text.empty())
            return loaded;
        loaded.document = GenICam::create_genicam_doc(loaded.text, 0);
        // The adapter lives on the heap, so the pointer bound here stays valid when the struct is
        // moved to the caller.
        if (loaded.document)
            (void)dynamic_cast<GenICam::IPort&>(*loaded.document->find_node("InterfacePort"))
                .bind(loaded.adapter.get(), 0);
        return loaded;
    }

    std::string write_package(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const auto path = folder / name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed out.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }

    static int64_t state_of(interface_document& loaded)
    {
        auto* state = loaded.find<GenICam::IEnumeration>("FirmwareUpdateState");
        // The fallback of -100 lies outside the states the tests expect: 0 before an upload, 1
        // while running, 2 after success. A failed read therefore also ends the polling in
        // wait_until_ended.
        return state ? state->get_int_value(uncached).value_or(-100) : -100;
    }

    /// Polls the features until the state leaves Running; the highest percent seen.
    static int64_t wait_until_ended(interface_document& loaded)
    {
        auto* percent = loaded.find<GenICam::IInteger>("FirmwareUpdateProgressPercent");
        // Failed reads also yield -1, so they never raise the maximum.
        int64_t highest = -1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (state_of(loaded) == 1 && std::chrono::steady_clock::now() < deadline) {
            highest = std::max(highest, percent->get_val(uncached).value_or(-1));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Reads once more because the upload can finish between two polls: if the loop last saw
        // 97, only this read finds 100. It also covers an upload that ended before the first poll.
        // After a timeout the state is still 1, which the caller's own check reveals.
        return std::max(highest, percent->get_val(uncached).value_or(-1));
    }

    static inline usb_camera::camera* camera_ = nullptr;
    std::shared_ptr<flash_model::nor_flash> flash;
    // Declared before the service that is constructed from it, so it is destroyed after it.
    service_test::service_sandbox sandbox;
    std::optional<service_test::service_process> service;
    std::filesystem::path folder;
    TL_HANDLE system = nullptr;
    PGCInitLib init = nullptr;
    PTLOpen open = nullptr;
    PTLClose close = nullptr;
    PTLGetNumInterfaces num_interfaces = nullptr;
    PTLGetInterfaceID interface_id = nullptr;
    PTLUpdateInterfaceList update_list = nullptr;
    PGCReadPort read_port = nullptr;
    PGCWritePort write_port = nullptr;
    PGCGetPortURL port_url = nullptr;
    PTLOpenInterface open_interface = nullptr;
    PIFUpdateDeviceList update_devices = nullptr;
    PIFGetNumDevices num_devices = nullptr;
    PIFGetDeviceID device_id = nullptr;
    PIFOpenDevice open_device = nullptr;
    PDevClose close_device = nullptr;
    PIFClose close_interface = nullptr;
    PGCRegisterEvent register_event = nullptr;
    PGCUnregisterEvent unregister_event = nullptr;
    PEventGetData event_data = nullptr;
};

TEST_F(firmware_update_cti, a_package_chosen_through_the_interface_is_flashed_and_reported)
{
    std::string camera;
    IF_HANDLE iface = open_camera_interface(camera);
    ASSERT_NE(iface, nullptr) << service->standard_output();
    interface_document loaded = load_interface_document(iface);
    ASSERT_NE(loaded.document, nullptr) << loaded.text;

    auto* package_file = loaded.find<GenICam::IString>("FirmwareUpdatePackageFile");
    auto* upload = loaded.find<GenICam::ICommand>("FirmwareUpdateUpload");
    auto* progress = loaded.find<GenICam::IString>("FirmwareUpdateProgress");
    auto* selector = loaded.find<GenICam::IInteger>("DeviceSelector");
    ASSERT_TRUE(package_file && upload && progress && selector) << loaded.text;
    // These setters return a value that tests true on failure, hence ASSERT_FALSE for success.
    ASSERT_FALSE(selector->set_val(0, 0));
    EXPECT_EQ(state_of(loaded), 0) << "no upload yet";
    // The fallback text keeps a failed read from passing as the expected empty string.
    EXPECT_EQ(progress->get_val(uncached).value_or("<failed>"), "");

    // Beyond 64 KiB and not a multiple of 256: the image fills flash from 0x10000 up to 0x21170.
    const auto image = image_of(70000);
    const std::string path = write_package("update.zip", flash_package(image));
    ASSERT_FALSE(package_file->set_val(path, 0)) << last_error_text();
    // Read before the upload is started, so the package details must be available from the path
    // alone.
    EXPECT_EQ(loaded.find<GenICam::IString>("FirmwarePackageVersion")->get_val(uncached).value_or(""), "5");
    EXPECT_EQ(loaded.find<GenICam::IString>("FirmwarePackageModels")->get_val(uncached).value_or(""),
              "Emulated Camera");

    EVENT_HANDLE module_events = nullptr;
    // Registered before the upload starts, so that its first changes are not missed.
    ASSERT_EQ(register_event(iface, EVENT_MODULE, &module_events), GC_ERR_SUCCESS) << last_error_text();
    ASSERT_FALSE(upload->execute(0)) << last_error_text() << "\n" << service->standard_output();
    EXPECT_EQ(wait_until_ended(loaded), 100);
    EXPECT_EQ(state_of(loaded), 2) << progress->get_val(uncached).value_or("<failed>") << "\n"
                                   << service->standard_output();
    EXPECT_EQ(progress->get_val(uncached).value_or("<failed>"), "Success");
    EXPECT_EQ(upload->is_done(uncached).value_or(false), true);

    const auto written = flash->contents();
    // Byte 0 of the image is expected at flash address 0x10000, the offset the package was built
    // with.
    EXPECT_TRUE(std::equal(image.begin(), image.end(), written.begin() + image_offset));
    EXPECT_FALSE(flash->unlocked());

    // Each change reached the consumer as the interface's module event with
    // the features' event id; the last one, at the end, may still be on its way.
    size_t progress_events = 0;
    std::array<unsigned char, 648> record{};
    size_t record_size = record.size();
    // Waits up to 5 s for each event until two have matched, then drains the rest with 200 ms
    // waits. The first call that does not succeed, such as a timeout, ends the loop.
    while (event_data(module_events, record.data(), &record_size, progress_events >= 2 ? 200 : 5000) ==
           GC_ERR_SUCCESS) {
        uint64_t event_id = 0;
        // The id is taken from the first eight bytes; memcpy avoids reading a byte buffer through
        // a pointer of another type.
        std::memcpy(&event_id, record.data(), sizeof event_id);
        progress_events += event_id == 0x42EF8AEFF8659BB8 ? 1 : 0;
        // The call may have changed the size, so the full capacity is restored for the next
        // record.
        record_size = record.size();
    }
    EXPECT_GE(progress_events, 2u);
    EXPECT_EQ(unregister_event(iface, EVENT_MODULE), GC_ERR_SUCCESS);

    // A model override the package does not list never reaches the service.
    ASSERT_FALSE(loaded.find<GenICam::IString>("FirmwareUpdateModelOverride")->set_val("emulated camera", 0));
    // The override differs from the listed "Emulated Camera" only in case, so this also pins down
    // that the match is case-sensitive.
    EXPECT_TRUE(upload->execute(0));
    EXPECT_EQ(last_error_text(), "Failed to validate model override 'emulated camera'.");
    EXPECT_EQ(state_of(loaded), 2) << "the last upload's record stays";
    EXPECT_EQ(close_interface(iface), GC_ERR_SUCCESS);
}

TEST_F(firmware_update_cti, an_interface_closed_while_its_upload_runs)
{
    std::string camera;
    IF_HANDLE iface = open_camera_interface(camera);
    ASSERT_NE(iface, nullptr) << service->standard_output();
    interface_document loaded = load_interface_document(iface);
    ASSERT_NE(loaded.document, nullptr) << loaded.text;

    // The rest of the flash: a few hundred commands, still running when the interface goes.
    const std::string path = write_package("long.zip", flash_package(image_of(0x30000)));
    ASSERT_FALSE(loaded.find<GenICam::IString>("FirmwareUpdatePackageFile")->set_val(path, 0)) << last_error_text();
    ASSERT_FALSE(loaded.find<GenICam::ICommand>("FirmwareUpdateUpload")->execute(0)) << last_error_text();
    // Without this check the upload might already be over, and closing the interface would prove
    // nothing.
    EXPECT_EQ(state_of(loaded), 1) << "running";
    // The order matters: the document points to the adapter, and the adapter works on the
    // interface handle, so each goes before what it uses.
    loaded.document.reset();
    loaded.adapter.reset();
    EXPECT_EQ(close_interface(iface), GC_ERR_SUCCESS);

    // The service ends the upload and gives the camera back: a new interface
    // of this client may take it exclusively once the upload is over.
    iface = open_camera_interface(camera);
    ASSERT_NE(iface, nullptr) << service->standard_output();
    DEV_HANDLE device = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Opening is refused while the upload still holds the camera, so refusals are retried for up
    // to 60 s; the device handle then shows whether it ever succeeded.
    while (open_device(iface, camera.c_str(), DEVICE_ACCESS_EXCLUSIVE, &device) != GC_ERR_SUCCESS &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(device, nullptr) << last_error_text() << "\n" << service->standard_output();
    EXPECT_EQ(close_device(device), GC_ERR_SUCCESS);
    // The flash must be locked again even though the client that began the upload had closed its
    // interface.
    EXPECT_FALSE(flash->unlocked());
    EXPECT_EQ(close_interface(iface), GC_ERR_SUCCESS);
}

} // namespace

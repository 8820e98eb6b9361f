// Opening and closing each module level many times over, each time down to
// a stream that delivers frames, with the producer file loaded with dlopen
// beside the real service and an emulated camera: the levels above the one
// closed stay open throughout. After a few warm-up cycles the process's
// threads, its open descriptors and its resident memory, and the service's
// threads, descriptors, memory-file mappings (a client's connection rings,
// each opening's property block) and resident memory, stay where they were:
// nothing a cycle makes outlives its close.
#include "gentl_producer/gentl_api.h"

#include "cti_stream_fixture.h"
#include "process_census.h"
#include "support/process_memory.h"
#include "support/service_process/service_process.h"
#include "usb_camera/camera.h"
#include "usb_camera/emulated_bus.h"
#include "usb_camera/frame_builder.h"
#include "usb_camera/u3v_protocol.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace GenTL;
using usb_camera::testing::emulated_bus;

constexpr int warm_up_cycles = 5;
constexpr int measured_cycles = 40;
/// Room for what the allocator keeps and the logs grow by; a cycle that
/// left its buffers (six payloads and the stream's own) behind would pass
/// it within the measured cycles.
constexpr long resident_margin_kib = 12 * 1024;
/// Under ThreadSanitizer the resident memory of a process mostly is the
/// sanitizer's own: it keeps state for every thread that ever ran, and each
/// library cycle starts and ends the service's threads of one connection
/// (measured: the service's anonymous memory grows by about 300 KiB a
/// cycle, its shared memory, descriptors and mappings of memory files stay
/// level, as in the plain build, where its resident memory stays within
/// 200 KiB over 200 cycles). There the counts that no sanitizer changes
/// stand for it; the plain build checks the resident memory as well.
#if defined(__SANITIZE_THREAD__)
constexpr bool resident_memory_is_ours = false;
#else
constexpr bool resident_memory_is_ours = true;
#endif

enum class level { library, system, iface, device, stream };

/// The entries of a folder of /proc/<pid> (its threads, its descriptors).
std::size_t entry_count(pid_t pid, std::string_view folder)
{
    std::size_t count = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(fmt::format("/proc/{}/{}", pid, folder), error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++count;
    return count;
}

/// The process's mappings of memory files (memfd_create): what the service
/// shares with its clients.
std::size_t memory_file_mappings(pid_t pid)
{
    std::ifstream maps(fmt::format("/proc/{}/maps", pid));
    std::size_t count = 0;
    for (std::string line; std::getline(maps, line);)
        if (line.find("/memfd:") != std::string::npos)
            ++count;
    return count;
}

struct census {
    std::size_t threads = 0;
    std::size_t descriptors = 0;
    long resident_kib = 0;
    std::size_t service_threads = 0;
    std::size_t service_descriptors = 0;
    std::size_t service_memory_files = 0;
    long service_resident_kib = 0;
};

class module_cycles : public gentl_test::cti_stream_fixture {
protected:
    void SetUp() override
    {
        cti_stream_fixture::SetUp();
        if (HasFatalFailure())
            return;
        close_library = resolve<PGCCloseLib>("GCCloseLib");
        alloc_announce = resolve<PDSAllocAndAnnounceBuffer>("DSAllocAndAnnounceBuffer");
    }

    census take_census() const
    {
        const pid_t pid = service->pid();
        return {gentl_test::process_threads().size(),
                gentl_test::descriptor_targets_outside_emulation().size(),
                ipc_rpc_test::resident_kib(::getpid()),
                entry_count(pid, "task"),
                entry_count(pid, "fd"),
                memory_file_mappings(pid),
                ipc_rpc_test::resident_kib(pid)};
    }

    /// Opens what is closed from the top down to a streaming stream, takes
    /// two frames, and closes the module at `closed` (which closes those below).
    void cycle(level closed, const std::string& serial, size_t payload)
    {
        if (!initialised) {
            ASSERT_EQ(init(), GC_ERR_SUCCESS);
            initialised = true;
        }
        if (system == nullptr) {
            ASSERT_EQ(open_system(&system), GC_ERR_SUCCESS) << last_error_text();
        }
        if (iface == nullptr) {
            iface = find_camera(system, serial, id);
            ASSERT_NE(iface, nullptr) << last_error_text();
        }
        if (device == nullptr) {
            ASSERT_EQ(open_device(iface, id.c_str(), DEVICE_ACCESS_CONTROL, &device), GC_ERR_SUCCESS)
                << last_error_text();
            ASSERT_EQ(device_port(device, &remote), GC_ERR_SUCCESS) << last_error_text();
        }
        DS_HANDLE stream = nullptr;
        ASSERT_EQ(open_stream(device, (id + "/Stream0").c_str(), &stream), GC_ERR_SUCCESS) << last_error_text();
        EVENT_HANDLE event = nullptr;
        ASSERT_EQ(register_event(stream, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS) << last_error_text();
        for (int i = 0; i < 6; ++i) {
            BUFFER_HANDLE buffer = nullptr;
            ASSERT_EQ(alloc_announce(stream, payload, nullptr, &buffer), GC_ERR_SUCCESS) << last_error_text();
            ASSERT_EQ(queue(stream, buffer), GC_ERR_SUCCESS) << last_error_text();
        }
        ASSERT_EQ(start(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS) << last_error_text();
        uint32_t one = 1;
        size_t size = sizeof one;
        ASSERT_EQ(write_port(remote, usb_camera::u3v::feature::acquisition_start, &one, &size), GC_ERR_SUCCESS);
        for (int frame = 0; frame < 2; ++frame) {
            EVENT_NEW_BUFFER_DATA record{};
            size_t record_size = sizeof record;
            ASSERT_EQ(event_data(event, &record, &record_size, 10000), GC_ERR_SUCCESS) << last_error_text();
            ASSERT_EQ(queue(stream, record.BufferHandle), GC_ERR_SUCCESS);
        }
        switch (closed) {
        case level::stream:
            ASSERT_EQ(close_stream(stream), GC_ERR_SUCCESS) << last_error_text();
            break;
        case level::device:
            ASSERT_EQ(close_device(device), GC_ERR_SUCCESS) << last_error_text();
            device = nullptr;
            break;
        case level::iface:
            ASSERT_EQ(close_interface(iface), GC_ERR_SUCCESS) << last_error_text();
            iface = nullptr;
            device = nullptr;
            break;
        case level::system:
            ASSERT_EQ(close_system(system), GC_ERR_SUCCESS) << last_error_text();
            system = nullptr;
            iface = nullptr;
            device = nullptr;
            break;
        case level::library:
            ASSERT_EQ(close_library(), GC_ERR_SUCCESS);
            initialised = false;
            system = nullptr;
            iface = nullptr;
            device = nullptr;
            break;
        }
    }

    /// take_census() once the service let go of what the last cycle's close
    /// released (it ends a closed connection, its threads included, on its
    /// own threads a moment after the close returned), or after a bound of 10 s.
    census census_once_the_service_settled(const census& before) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            const census now = take_census();
            const bool settled = now.service_threads <= before.service_threads + 1 &&
                                 now.service_descriptors <= before.service_descriptors + 2 &&
                                 now.service_memory_files <= before.service_memory_files + 1;
            if (settled || std::chrono::steady_clock::now() >= deadline)
                return now;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    PGCCloseLib close_library = nullptr;
    PDSAllocAndAnnounceBuffer alloc_announce = nullptr;
    bool initialised = false;
    TL_HANDLE system = nullptr;
    IF_HANDLE iface = nullptr;
    DEV_HANDLE device = nullptr;
    PORT_HANDLE remote = nullptr;
    std::string id;
};

TEST_F(module_cycles, threads_descriptors_and_memory_stay_level_over_many_cycles_of_each_module)
{
    const usb_camera::camera_options options = gentl_test::small_camera("CYCLES1");
    emulated_bus().add_camera(options);
    service.emplace(sandbox, service_test::service_options{{"--log-level", "2"}});
    ASSERT_TRUE(service->wait_listening()) << service->standard_output();
    const size_t payload = usb_camera::payload_size({options.width, options.height, options.pixel_format});

    const std::map<level, const char*> names{{level::stream, "data stream"}, {level::device, "device"},
                                             {level::iface, "interface"}, {level::system, "system"},
                                             {level::library, "library"}};
    for (const auto& [closed, name] : names) {
        SCOPED_TRACE(name);
        for (int i = 0; i < warm_up_cycles; ++i)
            ASSERT_NO_FATAL_FAILURE(cycle(closed, options.serial_number, payload)) << "cycle " << i;
        const census before = take_census();
        for (int i = 0; i < measured_cycles; ++i)
            ASSERT_NO_FATAL_FAILURE(cycle(closed, options.serial_number, payload)) << "cycle " << i;
        const census after = census_once_the_service_settled(before);
        std::printf("%s: threads %zu -> %zu, descriptors %zu -> %zu, resident %ld -> %ld KiB; service: threads %zu -> "
                    "%zu, descriptors %zu -> %zu, memory files %zu -> %zu, resident %ld -> %ld KiB\n",
                    name, before.threads, after.threads, before.descriptors, after.descriptors, before.resident_kib,
                    after.resident_kib, before.service_threads, after.service_threads, before.service_descriptors,
                    after.service_descriptors, before.service_memory_files, after.service_memory_files,
                    before.service_resident_kib, after.service_resident_kib);
        EXPECT_EQ(after.threads, before.threads);
        EXPECT_LE(after.descriptors, before.descriptors + 2);
        EXPECT_LE(after.service_threads, before.service_threads + 1);
        EXPECT_LE(after.service_descriptors, before.service_descriptors + 2);
        EXPECT_LE(after.service_memory_files, before.service_memory_files + 1);
        if (resident_memory_is_ours) {
            EXPECT_LE(after.resident_kib, before.resident_kib + resident_margin_kib);
            EXPECT_LE(after.service_resident_kib, before.service_resident_kib + resident_margin_kib);
        }
    }
    if (initialised) {
        EXPECT_EQ(close_library(), GC_ERR_SUCCESS);
    }
}

} // namespace

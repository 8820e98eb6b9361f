// The producer file under a consumer that calls it from several threads at
// once, loaded with dlopen beside the real service and an emulated camera:
// info queries, port reads, EventGetData and buffer queueing on the current
// handles while the test's own thread (and a second, unruly closer) closes and
// reopens streams, devices, interfaces, systems and the library, for a few
// hundred rounds. Every call must answer success or a GenTL error, no thread
// may stay blocked (a watchdog ends the process), and the sanitizers must
// stay silent. Beside it: the edge answers of size queries, zero-sized
// announces and iNumToAcquire, DeviceUserID written by its standard name, and
// the threads that remain after GCCloseLib.
#include "gentl_producer/gentl_api.h"
#include "genicam_parser/create_genicam_doc.h"
#include "genicam_parser/inode.h"
#include "genicam_parser/iport.h"
#include "genicam_parser/istring.h"

#include "call_watchdog.h"
#include "cti_stream_fixture.h"
#include "gentl_answers.h"
#include "gentl_port_adapter.h"
#include "process_census.h"
#include "thread_state.h"
#include "support/service_process/service_process.h"
#include "usb_camera/camera.h"
#include "usb_camera/emulated_bus.h"
#include "usb_camera/frame_builder.h"
#include "usb_camera/u3v_protocol.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace GenTL;
using namespace std::chrono_literals;
using gentl_test::call_watchdog;
using gentl_test::open_descriptors;
using gentl_test::process_threads;
using gentl_test::small_camera;
using gentl_test::wait_until_sleeping;
using usb_camera::testing::emulated_bus;

constexpr int rounds = 200;
/// Far beyond any call of a healthy producer, even under ThreadSanitizer on a loaded machine.
constexpr auto blocked_limit = 120s;
constexpr uint32_t uncached = 0x200;

class consumer_threads : public gentl_test::cti_stream_fixture {
protected:
    void SetUp() override
    {
        cti_stream_fixture::SetUp();
        if (HasFatalFailure())
            return;
#define ORV_RESOLVE(member, name) member = resolve<GenTL::P##name>(#name)
        ORV_RESOLVE(close_library, GCCloseLib);
        ORV_RESOLVE(init_shared, GCInitLibShared);
        ORV_RESOLVE(system_info, TLGetInfo);
        ORV_RESOLVE(interface_info, IFGetInfo);
        ORV_RESOLVE(device_info, DevGetInfo);
        ORV_RESOLVE(alloc_announce, DSAllocAndAnnounceBuffer);
        ORV_RESOLVE(buffer_id, DSGetBufferID);
        ORV_RESOLVE(event_info, EventGetInfo);
#undef ORV_RESOLVE
    }

    void start_service()
    {
        service.emplace(sandbox, service_test::service_options{{"--log-level", "2"}});
        ASSERT_TRUE(service->wait_listening()) << service->standard_output();
    }

    /// The modules of one emulated camera, opened down to its device.
    struct opened_camera {
        TL_HANDLE system = nullptr;
        IF_HANDLE iface = nullptr;
        DEV_HANDLE device = nullptr;
        PORT_HANDLE remote = nullptr;
        std::string id;
    };

    /// Adds the camera to the bus and starts the service.
    void plug_camera(const usb_camera::camera_options& options)
    {
        emulated_bus().add_camera(options);
        ASSERT_NO_FATAL_FAILURE(start_service());
    }

    /// Opens the library, the system, the camera's interface and its device.
    void open_modules(const std::string& serial, opened_camera& camera)
    {
        ASSERT_EQ(init(), GC_ERR_SUCCESS);
        ASSERT_EQ(open_system(&camera.system), GC_ERR_SUCCESS);
        camera.iface = find_camera(camera.system, serial, camera.id);
        ASSERT_NE(camera.iface, nullptr);
        ASSERT_EQ(open_device(camera.iface, camera.id.c_str(), DEVICE_ACCESS_CONTROL, &camera.device), GC_ERR_SUCCESS)
            << last_error_text() << "\n" << service_report();
        ASSERT_EQ(device_port(camera.device, &camera.remote), GC_ERR_SUCCESS) << last_error_text();
    }

    void open_camera(const usb_camera::camera_options& options, opened_camera& camera)
    {
        ASSERT_NO_FATAL_FAILURE(plug_camera(options));
        ASSERT_NO_FATAL_FAILURE(open_modules(options.serial_number, camera));
    }

    /// What the service wrote, and whether it still runs: a refused open
    /// explains itself, also when the service died of a sanitizer report.
    std::string service_report() const
    {
        const bool running = ::kill(service->pid(), 0) == 0;
        return fmt::format("service {}\n--- output:\n{}\n--- errors:\n{}", running ? "running" : "gone",
                           service->standard_output(), service->standard_error());
    }

    void check_answer(GC_ERROR result, const char* call) { odd_answers.check(result, call); }

    GC_ERROR write_camera_u32(PORT_HANDLE remote, uint64_t address, uint32_t value)
    {
        size_t size = sizeof value;
        return write_port(remote, address, &value, &size);
    }

    /// Registers the stream's new-buffer event and announces and queues
    /// `buffers` buffers; the first failure ends it and is the answer.
    GC_ERROR prepare_stream(DS_HANDLE stream, size_t payload, int buffers, EVENT_HANDLE& event)
    {
        GC_ERROR result = register_event(stream, EVENT_NEW_BUFFER, &event);
        for (int i = 0; i < buffers && result == GC_ERR_SUCCESS; ++i) {
            BUFFER_HANDLE buffer = nullptr;
            result = alloc_announce(stream, payload, nullptr, &buffer);
            if (result == GC_ERR_SUCCESS)
                result = queue(stream, buffer);
        }
        return result;
    }

    /// Starts the stream for `frames` buffers and the camera's acquisition.
    GC_ERROR start_streaming(DS_HANDLE stream, PORT_HANDLE remote, uint64_t frames)
    {
        if (const GC_ERROR started = start(stream, ACQ_START_FLAGS_DEFAULT, frames); started != GC_ERR_SUCCESS)
            return started;
        return write_camera_u32(remote, usb_camera::u3v::feature::acquisition_start, 1);
    }

    GenTL::PGCCloseLib close_library = nullptr;
    GenTL::PGCInitLibShared init_shared = nullptr;
    GenTL::PTLGetInfo system_info = nullptr;
    GenTL::PIFGetInfo interface_info = nullptr;
    GenTL::PDevGetInfo device_info = nullptr;
    GenTL::PDSAllocAndAnnounceBuffer alloc_announce = nullptr;
    GenTL::PDSGetBufferID buffer_id = nullptr;
    GenTL::PEventGetInfo event_info = nullptr;

    gentl_test::odd_answer_log odd_answers;
};

/// The handles the worker threads use: the latest ones the closer opened, or
/// the stale values of what it closed since.
struct current_handles {
    std::atomic<TL_HANDLE> system{nullptr};
    std::atomic<IF_HANDLE> iface{nullptr};
    std::atomic<DEV_HANDLE> device{nullptr};
    std::atomic<PORT_HANDLE> remote{nullptr};
    std::atomic<DS_HANDLE> stream{nullptr};
    std::atomic<EVENT_HANDLE> event{nullptr};
};

/// The module levels a round of the torture test may close, innermost first.
enum class level { stream, device, iface, system, library };

/// One row of the closing plan: the level a round closes when the round's
/// number is `at` modulo `every`, with everything below it still open.
struct closing_row {
    level closes;
    int every;
    int at;
    /// The call that closes it, for the watchdog.
    const char* call;
};

/// The first row that fits a round applies: the library now and then, the
/// stream at every even round that closes nothing above it.
constexpr std::array closing_plan{
    closing_row{level::library, 24, 11, "GCCloseLib"}, closing_row{level::system, 16, 7, "TLClose"},
    closing_row{level::iface, 8, 3, "IFClose"},        closing_row{level::device, 2, 1, "DevClose"},
    closing_row{level::stream, 1, 0, "DSClose"},
};

const closing_row& closing_in(int round)
{
    return *std::ranges::find_if(closing_plan, [round](const closing_row& row) { return round % row.every == row.at; });
}

TEST_F(consumer_threads, closing_and_reopening_every_module_level_under_busy_threads)
{
    const usb_camera::camera_options options = small_camera("THREADS1");
    ASSERT_NO_FATAL_FAILURE(plug_camera(options));
    const size_t payload = usb_camera::payload_size({options.width, options.height, options.pixel_format});

    enum slot : size_t { controller, info_reader, port_reader, grabber, queuer, unruly_closer };
    call_watchdog dog({"controller", "info reader", "port reader", "grabber", "queuer", "unruly closer", "", ""},
                      blocked_limit, [this] { return std::vector<pid_t>{service->pid()}; });
    current_handles current;
    std::atomic<long> frames{0};

    // Reads every module's info and the stream's counters.
    auto read_info = [&](std::stop_token halt) {
        while (!halt.stop_requested()) {
            call_watchdog::call busy(dog, info_reader, "module info");
            char text[256];
            size_t size = sizeof text;
            INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
            check_answer(system_info(current.system.load(), TL_INFO_ID, &type, text, &size), "TLGetInfo");
            size = sizeof text;
            check_answer(interface_info(current.iface.load(), INTERFACE_INFO_ID, &type, text, &size), "IFGetInfo");
            size = sizeof text;
            check_answer(device_info(current.device.load(), DEVICE_INFO_ID, &type, text, &size), "DevGetInfo");
            for (STREAM_INFO_CMD command : {STREAM_INFO_PAYLOAD_SIZE, STREAM_INFO_IS_GRABBING,
                                            STREAM_INFO_NUM_DELIVERED, STREAM_INFO_NUM_ANNOUNCED}) {
                uint64_t value = 0;
                size = sizeof value;
                check_answer(stream_info(current.stream.load(), command, &type, &value, &size), "DSGetInfo");
            }
            // Most of these calls go to the service: a short pause keeps the
            // connection within the service's per-client budgets on a slow run.
            std::this_thread::sleep_for(1ms);
        }
    };
    // Reads the camera's bootstrap registers and the modules' description URLs.
    auto read_ports = [&](std::stop_token halt) {
        while (!halt.stop_requested()) {
            call_watchdog::call busy(dog, port_reader, "port reads");
            uint32_t value = 0;
            size_t size = sizeof value;
            check_answer(read_port(current.remote.load(), 0, &value, &size), "GCReadPort(remote)");
            char url[512];
            for (void* port : {static_cast<void*>(current.device.load()), static_cast<void*>(current.stream.load()),
                               static_cast<void*>(current.iface.load())}) {
                size = sizeof url;
                check_answer(port_url(port, url, &size), "GCGetPortURL");
            }
            std::this_thread::sleep_for(1ms);
        }
    };
    // Waits for filled buffers without a time limit and queues them again.
    auto grab = [&](std::stop_token halt) {
        while (!halt.stop_requested()) {
            GC_ERROR result = GC_ERR_SUCCESS;
            {
                call_watchdog::call busy(dog, grabber, "EventGetData");
                const DS_HANDLE stream = current.stream.load();
                EVENT_NEW_BUFFER_DATA record{};
                size_t size = sizeof record;
                result = event_data(current.event.load(), &record, &size, GENTL_INFINITE);
                check_answer(result, "EventGetData");
                if (result == GC_ERR_SUCCESS) {
                    ++frames;
                    busy.at("DSGetBufferInfo, DSQueueBuffer");
                    uint64_t frame_id = 0;
                    size_t id_size = sizeof frame_id;
                    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
                    check_answer(buffer_info(stream, record.BufferHandle, BUFFER_INFO_FRAMEID, &type, &frame_id,
                                             &id_size),
                                 "DSGetBufferInfo");
                    check_answer(queue(stream, record.BufferHandle), "DSQueueBuffer");
                }
            }
            if (result != GC_ERR_SUCCESS)
                std::this_thread::sleep_for(1ms);
        }
    };
    // Announces, queues, revokes and flushes buffers on the current stream.
    auto shuffle_buffers = [&](std::stop_token halt) {
        for (unsigned step = 0; !halt.stop_requested(); ++step) {
            {
                call_watchdog::call busy(dog, queuer, "buffer shuffle");
                const DS_HANDLE stream = current.stream.load();
                BUFFER_HANDLE buffer = nullptr;
                const GC_ERROR announced = alloc_announce(stream, payload, nullptr, &buffer);
                check_answer(announced, "DSAllocAndAnnounceBuffer");
                if (announced == GC_ERR_SUCCESS)
                    check_answer(queue(stream, buffer), "DSQueueBuffer");
                if (step % 3 == 0 && buffer_id(stream, 0, &buffer) == GC_ERR_SUCCESS)
                    check_answer(revoke(stream, buffer, nullptr, nullptr), "DSRevokeBuffer");
                // Both flushes that reach into the buffers being filled; the
                // one to the input pool also takes back the buffer the grabber
                // is reading the info of, and hands it to the camera again.
                if (step % 7 == 0)
                    check_answer(flush(stream, step % 14 == 0 ? ACQ_QUEUE_ALL_TO_INPUT : ACQ_QUEUE_ALL_DISCARD),
                                 "DSFlushQueue");
            }
            std::this_thread::sleep_for(1ms);
        }
    };
    // A second closer that does not know what the first one does.
    auto close_unruly = [&](std::stop_token halt) {
        for (unsigned step = 0; !halt.stop_requested(); ++step) {
            {
                call_watchdog::call busy(dog, unruly_closer, "unruly close");
                switch (step % 4) {
                case 0: check_answer(event_kill(current.event.load()), "EventKill"); break;
                case 1: check_answer(stop(current.stream.load(), ACQ_STOP_FLAGS_DEFAULT), "DSStopAcquisition"); break;
                case 2: check_answer(unregister_event(current.stream.load(), EVENT_NEW_BUFFER), "GCUnregisterEvent"); break;
                default: check_answer(close_stream(current.stream.load()), "DSClose"); break;
                }
            }
            std::this_thread::sleep_for(7ms);
        }
    };

    std::vector<std::jthread> workers;
    workers.emplace_back(read_info);
    workers.emplace_back(read_ports);
    workers.emplace_back(grab);
    workers.emplace_back(shuffle_buffers);

    // What the controller holds open; each round reopens what the one before closed.
    bool initialised = false;
    opened_camera open;
    const auto reopen = [&](int round, call_watchdog::call& busy) {
        if (!initialised) {
            busy.at("GCInitLib");
            ASSERT_EQ(init(), GC_ERR_SUCCESS) << "round " << round << ": " << last_error_text();
            initialised = true;
        }
        if (open.system == nullptr) {
            busy.at("TLOpen");
            ASSERT_EQ(open_system(&open.system), GC_ERR_SUCCESS)
                << "round " << round << ": " << last_error_text() << "\n" << service_report();
            current.system = open.system;
        }
        if (open.iface == nullptr) {
            busy.at("TLOpenInterface");
            open.iface = find_camera(open.system, options.serial_number, open.id);
            ASSERT_NE(open.iface, nullptr) << "round " << round;
            current.iface = open.iface;
        }
        if (open.device == nullptr) {
            busy.at("IFOpenDevice");
            const GC_ERROR opened = open_device(open.iface, open.id.c_str(), DEVICE_ACCESS_CONTROL, &open.device);
            ASSERT_EQ(opened, GC_ERR_SUCCESS) << "round " << round << ": " << last_error_text() << "\n"
                                              << service_report();
            ASSERT_EQ(device_port(open.device, &open.remote), GC_ERR_SUCCESS) << last_error_text();
            current.device = open.device;
            current.remote = open.remote;
        }
    };
    // Closes one level with everything below it still open (and the stream
    // acquiring); the stale handles stay with the workers until the next
    // round opens new ones.
    const auto close_level = [&](int round, const closing_row& row, DS_HANDLE stream) {
        switch (row.closes) {
        case level::library:
            EXPECT_EQ(close_library(), GC_ERR_SUCCESS) << "round " << round;
            initialised = false;
            break;
        case level::system: EXPECT_EQ(close_system(open.system), GC_ERR_SUCCESS) << "round " << round; break;
        case level::iface: EXPECT_EQ(close_interface(open.iface), GC_ERR_SUCCESS) << "round " << round; break;
        case level::device:
            EXPECT_EQ(close_device(open.device), GC_ERR_SUCCESS) << "round " << round << ": " << last_error_text();
            break;
        case level::stream: {
            // The unruly closer may have closed it first.
            const GC_ERROR closed = close_stream(stream);
            EXPECT_TRUE(closed == GC_ERR_SUCCESS || closed == GC_ERR_INVALID_HANDLE) << closed;
            break;
        }
        }
        if (row.closes >= level::system)
            open.system = nullptr;
        if (row.closes >= level::iface)
            open.iface = nullptr;
        if (row.closes >= level::device)
            open.device = nullptr;
    };
    const auto run_round = [&](int round) {
        call_watchdog::call busy(dog, controller, "reopening");
        ASSERT_NO_FATAL_FAILURE(reopen(round, busy));
        // The stream opens again after every close of it, and its event
        // registers afresh. The unruly closer may be closing it meanwhile: a
        // close still running leaves the stream in use for a moment, and one
        // that came first leaves the new handle invalid.
        busy.at("DevOpenDataStream");
        const std::string stream_name = open.id + "/Stream0";
        DS_HANDLE stream = nullptr;
        GC_ERROR opened = GC_ERR_RESOURCE_IN_USE;
        for (int attempt = 0; attempt < 10000 && opened == GC_ERR_RESOURCE_IN_USE; ++attempt) {
            opened = open_stream(open.device, stream_name.c_str(), &stream);
            if (opened == GC_ERR_RESOURCE_IN_USE)
                std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(opened, GC_ERR_SUCCESS) << "round " << round << ": " << last_error_text();
        busy.at("stream preparation");
        EVENT_HANDLE event = nullptr;
        // The new stream may sit at the address of the one closed before, so
        // the workers' stale handle may already name it: their flush to the
        // input pool then queues a buffer first (-1004 for the second queue).
        const GC_ERROR prepared = prepare_stream(stream, payload, 6, event);
        EXPECT_TRUE(prepared == GC_ERR_SUCCESS || prepared == GC_ERR_INVALID_HANDLE ||
                    prepared == GC_ERR_RESOURCE_IN_USE)
            << "round " << round << ": " << prepared << " " << last_error_text();
        current.stream = stream;
        current.event = event;
        // Streaming in most rounds: a bounded count now and then, so the engine also ends by itself.
        if (round % 5 != 4) {
            busy.at("DSStartAcquisition");
            check_answer(start_streaming(stream, open.remote, round % 3 == 0 ? 3 : GENTL_INFINITE),
                         "DSStartAcquisition");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2 + round % 9));
        const closing_row& row = closing_in(round);
        busy.at(row.call);
        close_level(round, row, stream);
    };

    for (int round = 0; round < rounds && !HasFatalFailure(); ++round) {
        if (round == rounds / 4)
            workers.emplace_back(close_unruly);
        run_round(round);
    }
    workers.clear();
    if (initialised) {
        EXPECT_EQ(close_library(), GC_ERR_SUCCESS);
    }

    EXPECT_EQ(odd_answers.count(), 0) << odd_answers.text();
    EXPECT_GT(frames.load(), 0) << "the grabber saw no frame in any round";
}

TEST_F(consumer_threads, size_queries_and_edge_answers_follow_gentl)
{
    const usb_camera::camera_options options = small_camera("THREADS2");
    opened_camera camera;
    ASSERT_NO_FATAL_FAILURE(open_camera(options, camera));
    const DEV_HANDLE device = camera.device;
    const PORT_HANDLE remote = camera.remote;
    const std::string& camera_id = camera.id;
    DS_HANDLE stream = nullptr;
    ASSERT_EQ(open_stream(device, (camera_id + "/Stream0").c_str(), &stream), GC_ERR_SUCCESS) << last_error_text();
    EVENT_HANDLE remote_event = nullptr;
    ASSERT_EQ(register_event(device, EVENT_REMOTE_DEVICE, &remote_event), GC_ERR_SUCCESS) << last_error_text();
    EVENT_HANDLE new_buffer = nullptr;
    ASSERT_EQ(register_event(stream, EVENT_NEW_BUFFER, &new_buffer), GC_ERR_SUCCESS);

    struct edge_case {
        const char* name;
        std::function<GC_ERROR(void* buffer, size_t* size)> call;
        bool with_buffer;
        size_t given_size;
        GC_ERROR result;
        size_t answered_size;
    };
    const auto stream_query = [&](STREAM_INFO_CMD command) {
        return [&, command](void* buffer, size_t* size) {
            INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
            return stream_info(stream, command, &type, buffer, size);
        };
    };
    const auto event_query = [&](EVENT_HANDLE event) {
        return [&, event](void* buffer, size_t* size) { return event_data(event, buffer, size, 0); };
    };
    const std::vector<edge_case> cases{
        {"remote device event, size only", event_query(remote_event), false, 1000, GC_ERR_SUCCESS, 576},
        {"remote device event, too small", event_query(remote_event), true, 10, GC_ERR_BUFFER_TOO_SMALL, 576},
        {"new buffer event, size only", event_query(new_buffer), false, 0, GC_ERR_SUCCESS, 16},
        {"new buffer event, too small", event_query(new_buffer), true, 8, GC_ERR_BUFFER_TOO_SMALL, 16},
        {"is grabbing, zero size", stream_query(STREAM_INFO_IS_GRABBING), true, 0, GC_ERR_BUFFER_TOO_SMALL, 1},
        {"is grabbing, size only", stream_query(STREAM_INFO_IS_GRABBING), false, 0, GC_ERR_SUCCESS, 1},
        {"payload size, too small", stream_query(STREAM_INFO_PAYLOAD_SIZE), true, 4, GC_ERR_BUFFER_TOO_SMALL, 8},
        {"defines payload size, zero size", stream_query(STREAM_INFO_DEFINES_PAYLOADSIZE), true, 0,
         GC_ERR_BUFFER_TOO_SMALL, 1},
        {"device id, size only",
         [&](void* buffer, size_t* size) {
             INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
             return device_info(device, DEVICE_INFO_ID, &type, buffer, size);
         },
         false, 0, GC_ERR_SUCCESS, camera_id.size() + 1},
    };
    for (const edge_case& row : cases) {
        std::array<uint8_t, 1024> bytes;
        bytes.fill(0xA5);
        size_t size = row.given_size;
        EXPECT_EQ(row.call(row.with_buffer ? bytes.data() : nullptr, &size), row.result) << row.name;
        EXPECT_EQ(size, row.answered_size) << row.name;
        EXPECT_TRUE(std::ranges::all_of(bytes, [](uint8_t byte) { return byte == 0xA5; }))
            << row.name << ": nothing is written on a refusal or a size query";
    }

    // Zero-sized buffers are refused, whoever owns the memory.
    std::array<uint8_t, 64> memory{};
    BUFFER_HANDLE buffer = nullptr;
    EXPECT_EQ(announce(stream, memory.data(), 0, nullptr, &buffer), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(alloc_announce(stream, 0, nullptr, &buffer), GC_ERR_INVALID_PARAMETER);

    // iNumToAcquire ends the engine: three buffers, then no more, and a stop still succeeds.
    const size_t payload = usb_camera::payload_size({options.width, options.height, options.pixel_format});
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(alloc_announce(stream, payload, nullptr, &buffer), GC_ERR_SUCCESS);
        ASSERT_EQ(queue(stream, buffer), GC_ERR_SUCCESS);
    }
    ASSERT_EQ(start_streaming(stream, remote, 3), GC_ERR_SUCCESS) << last_error_text();
    for (int frame = 0; frame < 3; ++frame) {
        EVENT_NEW_BUFFER_DATA record{};
        size_t size = sizeof record;
        ASSERT_EQ(event_data(new_buffer, &record, &size, 10000), GC_ERR_SUCCESS) << "frame " << frame;
        ASSERT_EQ(queue(stream, record.BufferHandle), GC_ERR_SUCCESS);
    }
    bool8_t grabbing = 1;
    size_t size = sizeof grabbing;
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    EXPECT_EQ(stream_info(stream, STREAM_INFO_IS_GRABBING, &type, &grabbing, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(grabbing, 0) << "the engine ended after the frames asked for";
    uint64_t delivered = 0;
    size = sizeof delivered;
    EVENT_NEW_BUFFER_DATA extra{};
    size_t extra_size = sizeof extra;
    EXPECT_EQ(event_data(new_buffer, &extra, &extra_size, 300), GC_ERR_TIMEOUT) << "no fourth buffer";
    EXPECT_EQ(stream_info(stream, STREAM_INFO_NUM_DELIVERED, &type, &delivered, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(delivered, 3u);
    EXPECT_EQ(stop(stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS) << last_error_text();
    EXPECT_EQ(write_camera_u32(remote, usb_camera::u3v::feature::acquisition_stop, 1), GC_ERR_SUCCESS);

    // DSClose ends a waiter with GC_ERR_ABORT; the old event handle is then
    // invalid, and the reopened stream registers its event again.
    GC_ERROR waited = GC_ERR_SUCCESS;
    std::atomic<pid_t> waiter_id{0};
    std::jthread waiter([&] {
        EVENT_NEW_BUFFER_DATA record{};
        size_t record_size = sizeof record;
        waiter_id = ::gettid();
        waited = event_data(new_buffer, &record, &record_size, GENTL_INFINITE);
    });
    ASSERT_TRUE(wait_until_sleeping(waiter_id, 30s)) << "the waiter never blocked in EventGetData";
    std::this_thread::sleep_for(20ms);
    ASSERT_EQ(close_stream(stream), GC_ERR_SUCCESS);
    waiter.join();
    EXPECT_EQ(waited, GC_ERR_ABORT);
    EVENT_NEW_BUFFER_DATA record{};
    size_t record_size = sizeof record;
    EXPECT_EQ(event_data(new_buffer, &record, &record_size, 0), GC_ERR_INVALID_HANDLE);
    ASSERT_EQ(open_stream(device, (camera_id + "/Stream0").c_str(), &stream), GC_ERR_SUCCESS) << last_error_text();
    EXPECT_EQ(register_event(stream, EVENT_NEW_BUFFER, &new_buffer), GC_ERR_SUCCESS) << last_error_text();
    EXPECT_EQ(close_library(), GC_ERR_SUCCESS);
}

TEST_F(consumer_threads, device_user_id_is_written_by_its_standard_name)
{
    opened_camera camera;
    ASSERT_NO_FATAL_FAILURE(open_camera(small_camera("THREADS3"), camera));
    const DEV_HANDLE device = camera.device;

    gentl_test::gentl_port_adapter adapter(read_port, write_port, device);
    const std::string text = adapter.read_document(port_url);
    ASSERT_FALSE(text.empty());
    auto document = GenICam::create_genicam_doc(text, 0);
    ASSERT_NE(document, nullptr);
    ASSERT_FALSE(dynamic_cast<GenICam::IPort&>(*document->find_node("DevicePort")).bind(&adapter, 0));
    auto* user_id = dynamic_cast<GenICam::IString*>(document->find_node("DeviceUserID"));
    ASSERT_NE(user_id, nullptr) << text;
    EXPECT_EQ(dynamic_cast<GenICam::INode&>(*user_id).get_access_mode(), GenICam::Access_t::RW);
    ASSERT_FALSE(user_id->set_val("line-3 left", 0));
    EXPECT_EQ(user_id->get_val(uncached).value_or(""), "line-3 left");
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    char name[128] = {};
    size_t size = sizeof name;
    EXPECT_EQ(device_info(device, DEVICE_INFO_USER_DEFINED_NAME, &type, name, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(name, "line-3 left");
    EXPECT_EQ(close_library(), GC_ERR_SUCCESS);
}

TEST_F(consumer_threads, no_thread_of_the_producer_remains_after_gc_close_lib)
{
    const usb_camera::camera_options options = small_camera("THREADS4");
    ASSERT_NO_FATAL_FAILURE(plug_camera(options));
    std::set<std::string> before;
    for (const auto& [id, name] : process_threads())
        before.insert(id);

    opened_camera camera;
    ASSERT_NO_FATAL_FAILURE(open_modules(options.serial_number, camera));
    DS_HANDLE stream = nullptr;
    ASSERT_EQ(open_stream(camera.device, (camera.id + "/Stream0").c_str(), &stream), GC_ERR_SUCCESS)
        << last_error_text();
    EVENT_HANDLE event = nullptr;
    const size_t payload = usb_camera::payload_size({options.width, options.height, options.pixel_format});
    ASSERT_EQ(prepare_stream(stream, payload, 6, event), GC_ERR_SUCCESS) << last_error_text();
    // Frames delivered: the stream's USB context, the delivery and the image workers all ran.
    ASSERT_EQ(start_streaming(stream, camera.remote, GENTL_INFINITE), GC_ERR_SUCCESS) << last_error_text();
    for (int frame = 0; frame < 3; ++frame) {
        EVENT_NEW_BUFFER_DATA record{};
        size_t size = sizeof record;
        ASSERT_EQ(event_data(event, &record, &size, 10000), GC_ERR_SUCCESS) << "frame " << frame;
        ASSERT_EQ(queue(stream, record.BufferHandle), GC_ERR_SUCCESS);
    }
    EXPECT_GT(process_threads().size(), before.size()) << "the producer runs threads of its own";

    // Closed with everything open, as a consumer that ends does.
    ASSERT_EQ(close_library(), GC_ERR_SUCCESS);
    std::vector<std::string> remaining;
    for (const auto& [id, name] : process_threads())
        if (!before.contains(id))
            remaining.push_back(fmt::format("{} '{}'", id, name));
    EXPECT_TRUE(remaining.empty()) << "threads left after GCCloseLib: " << fmt::format("{}", fmt::join(remaining, ", "));
}

TEST_F(consumer_threads, a_counted_library_keeps_its_systems_until_the_last_close_which_ends_every_connection)
{
    // Each system holds a connection to the service (its threads, a socket,
    // the shared memory); the service accepts only so many per user. A
    // consumer that initialises the library twice and closes it once still
    // has every system open: they end, connections and all, only with the
    // balancing close.
    const usb_camera::camera_options options = small_camera("THREADS5");
    ASSERT_NO_FATAL_FAILURE(plug_camera(options));
    std::set<std::string> before;
    for (const auto& [id, name] : process_threads())
        before.insert(id);
    const std::map<int, std::string> descriptors_before = gentl_test::descriptor_targets_outside_emulation();

    ASSERT_EQ(init_shared(), GC_ERR_SUCCESS);
    ASSERT_EQ(init_shared(), GC_ERR_SUCCESS);
    std::array<TL_HANDLE, 3> systems{};
    for (TL_HANDLE& system : systems)
        ASSERT_EQ(open_system(&system), GC_ERR_SUCCESS) << last_error_text();
    // The camera open down to its stream on one of them: its USB context too.
    std::string camera_id;
    const IF_HANDLE iface = find_camera(systems[0], options.serial_number, camera_id);
    ASSERT_NE(iface, nullptr);
    DEV_HANDLE device = nullptr;
    ASSERT_EQ(open_device(iface, camera_id.c_str(), DEVICE_ACCESS_CONTROL, &device), GC_ERR_SUCCESS)
        << last_error_text() << "\n" << service_report();
    DS_HANDLE stream = nullptr;
    ASSERT_EQ(open_stream(device, (camera_id + "/Stream0").c_str(), &stream), GC_ERR_SUCCESS) << last_error_text();

    ASSERT_EQ(close_library(), GC_ERR_SUCCESS);
    for (TL_HANDLE system : systems) {
        uint32_t interfaces = 0;
        EXPECT_EQ(num_interfaces(system, &interfaces), GC_ERR_SUCCESS) << "a system closed before the last close";
    }
    EXPECT_GT(process_threads().size(), before.size()) << "the systems' connections run threads";

    ASSERT_EQ(close_library(), GC_ERR_SUCCESS);
    for (TL_HANDLE system : systems) {
        uint32_t interfaces = 0;
        EXPECT_EQ(num_interfaces(system, &interfaces), GC_ERR_NOT_INITIALIZED);
    }
    std::vector<std::string> remaining;
    for (const auto& [id, name] : process_threads())
        if (!before.contains(id))
            remaining.push_back(fmt::format("{} '{}'", id, name));
    EXPECT_TRUE(remaining.empty()) << "threads left after the last GCCloseLib: "
                                   << fmt::format("{}", fmt::join(remaining, ", "));
    // One service connection alone holds more than two (its sockets, its
    // event loop's, its shared memory); the margin leaves room for the rest
    // of the process.
    const std::map<int, std::string> descriptors_after = gentl_test::descriptor_targets_outside_emulation();
    EXPECT_LE(descriptors_after.size(), descriptors_before.size() + 2)
        << "descriptors left after the last GCCloseLib:\n" << gentl_test::new_descriptors(descriptors_before, descriptors_after);
    EXPECT_EQ(close_library(), GC_ERR_NOT_INITIALIZED);
}

} // namespace

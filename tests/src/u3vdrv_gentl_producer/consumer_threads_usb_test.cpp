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

#include "cti_stream_fixture.h"
#include "gentl_port_adapter.h"
#include "support/service_process/service_process.h"
#include "usb_camera/camera.h"
#include "usb_camera/emulated_bus.h"
#include "usb_camera/frame_builder.h"
#include "usb_camera/u3v_protocol.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <dirent.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace GenTL;
using namespace std::chrono_literals;
using usb_camera::testing::emulated_bus;

constexpr int rounds = 200;
/// Far beyond any call of a healthy producer, even under ThreadSanitizer on a loaded machine.
constexpr auto blocked_limit = 120s;
constexpr uint32_t uncached = 0x200;

/// Success or one of the GenTL error values (the standard's range and the custom "device lost").
bool is_gentl_answer(GC_ERROR result)
{
    return result == GC_ERR_SUCCESS || (result <= GC_ERR_ERROR && result >= GC_ERR_AMBIGUOUS) ||
           result == GC_ERR_CUSTOM_ID;
}

usb_camera::camera_options small_camera(std::string serial)
{
    usb_camera::camera_options options;
    options.serial_number = std::move(serial);
    options.width = 160;
    options.height = 120;
    options.frame_interval = 5ms;
    return options;
}

/// Every thread of the process: its id and its name.
std::vector<std::pair<std::string, std::string>> process_threads()
{
    std::vector<std::pair<std::string, std::string>> threads;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr)
        return threads;
    while (const dirent* entry = ::readdir(tasks)) {
        const std::string id = entry->d_name;
        if (id == "." || id == "..")
            continue;
        std::ifstream comm("/proc/self/task/" + id + "/comm");
        std::string name;
        std::getline(comm, name);
        threads.emplace_back(id, name);
    }
    ::closedir(tasks);
    return threads;
}

/// The time each watched thread entered its current call, 0 while it is in none.
class watchdog {
public:
    static constexpr size_t slots = 8;

    explicit watchdog(std::array<const char*, slots> names) : names_(names)
    {
        thread_ = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                std::this_thread::sleep_for(100ms);
                check();
            }
        });
    }

    /// Marks the slot busy for the life of the guard.
    class call {
    public:
        call(watchdog& dog, size_t slot) : since_(dog.since_[slot])
        {
            since_.store(std::chrono::steady_clock::now().time_since_epoch().count());
        }
        ~call() { since_.store(0); }
        call(const call&) = delete;
        call& operator=(const call&) = delete;

    private:
        std::atomic<int64_t>& since_;
    };

private:
    void check()
    {
        const int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
        const int64_t limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(blocked_limit).count();
        for (size_t slot = 0; slot < slots; ++slot) {
            const int64_t since = since_[slot].load();
            if (since != 0 && now - since > limit) {
                // A blocked thread would hold the test until the CTest timeout: end it here, loudly.
                std::fprintf(stderr, "WATCHDOG: thread '%s' has been blocked in one producer call for %lld s\n",
                             names_[slot], static_cast<long long>(blocked_limit.count()));
                std::fflush(stderr);
                std::abort();
            }
        }
    }

    std::array<const char*, slots> names_;
    std::array<std::atomic<int64_t>, slots> since_{};
    std::jthread thread_;
};

class consumer_threads : public gentl_test::cti_stream_fixture {
protected:
    void SetUp() override
    {
        cti_stream_fixture::SetUp();
        if (HasFatalFailure())
            return;
#define ORV_RESOLVE(member, name) member = resolve<GenTL::P##name>(#name)
        ORV_RESOLVE(close_library, GCCloseLib);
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

    /// Counts and keeps the first few calls that answered outside GenTL.
    void check_answer(GC_ERROR result, const char* call)
    {
        if (is_gentl_answer(result))
            return;
        std::lock_guard lock(odd_mutex);
        if (odd_answers.size() < 20)
            odd_answers.push_back(fmt::format("{} answered {}", call, result));
        ++odd_count;
    }

    GC_ERROR write_camera_u32(PORT_HANDLE remote, uint64_t address, uint32_t value)
    {
        size_t size = sizeof value;
        return write_port(remote, address, &value, &size);
    }

    GenTL::PGCCloseLib close_library = nullptr;
    GenTL::PTLGetInfo system_info = nullptr;
    GenTL::PIFGetInfo interface_info = nullptr;
    GenTL::PDevGetInfo device_info = nullptr;
    GenTL::PDSAllocAndAnnounceBuffer alloc_announce = nullptr;
    GenTL::PDSGetBufferID buffer_id = nullptr;
    GenTL::PEventGetInfo event_info = nullptr;

    std::mutex odd_mutex;
    std::vector<std::string> odd_answers;
    std::atomic<long> odd_count{0};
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

TEST_F(consumer_threads, closing_and_reopening_every_module_level_under_busy_threads)
{
    const usb_camera::camera_options options = small_camera("THREADS1");
    emulated_bus().add_camera(options);
    ASSERT_NO_FATAL_FAILURE(start_service());
    const size_t payload = usb_camera::payload_size({options.width, options.height, options.pixel_format});

    enum slot : size_t { controller, info_reader, port_reader, grabber, queuer, unruly_closer };
    watchdog dog({"controller", "info reader", "port reader", "grabber", "queuer", "unruly closer", "", ""});
    current_handles current;
    std::atomic<long> frames{0};

    // Reads every module's info and the stream's counters.
    auto read_info = [&](std::stop_token halt) {
        while (!halt.stop_requested()) {
            watchdog::call busy(dog, info_reader);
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
            watchdog::call busy(dog, port_reader);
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
                watchdog::call busy(dog, grabber);
                const DS_HANDLE stream = current.stream.load();
                EVENT_NEW_BUFFER_DATA record{};
                size_t size = sizeof record;
                result = event_data(current.event.load(), &record, &size, GENTL_INFINITE);
                check_answer(result, "EventGetData");
                if (result == GC_ERR_SUCCESS) {
                    ++frames;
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
                watchdog::call busy(dog, queuer);
                const DS_HANDLE stream = current.stream.load();
                BUFFER_HANDLE buffer = nullptr;
                const GC_ERROR announced = alloc_announce(stream, payload, nullptr, &buffer);
                check_answer(announced, "DSAllocAndAnnounceBuffer");
                if (announced == GC_ERR_SUCCESS)
                    check_answer(queue(stream, buffer), "DSQueueBuffer");
                if (step % 3 == 0 && buffer_id(stream, 0, &buffer) == GC_ERR_SUCCESS)
                    check_answer(revoke(stream, buffer, nullptr, nullptr), "DSRevokeBuffer");
                // Discarding only: a flush to the input pool would hand the
                // grabber's buffer to the camera while it reads that buffer's info.
                if (step % 7 == 0)
                    check_answer(flush(stream, ACQ_QUEUE_ALL_DISCARD), "DSFlushQueue");
            }
            std::this_thread::sleep_for(1ms);
        }
    };
    // A second closer that does not know what the first one does.
    auto close_unruly = [&](std::stop_token halt) {
        for (unsigned step = 0; !halt.stop_requested(); ++step) {
            {
                watchdog::call busy(dog, unruly_closer);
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

    bool initialised = false;
    TL_HANDLE system = nullptr;
    IF_HANDLE iface = nullptr;
    DEV_HANDLE device = nullptr;
    std::string camera_id;
    for (int round = 0; round < rounds && !HasFatalFailure(); ++round) {
        watchdog::call busy(dog, controller);
        if (round == rounds / 4)
            workers.emplace_back(close_unruly);
        if (!initialised) {
            ASSERT_EQ(init(), GC_ERR_SUCCESS) << "round " << round << ": " << last_error_text();
            initialised = true;
        }
        if (system == nullptr) {
            ASSERT_EQ(open_system(&system), GC_ERR_SUCCESS)
                << "round " << round << ": " << last_error_text() << "\n" << service->standard_output();
            current.system = system;
        }
        if (iface == nullptr) {
            iface = find_camera(system, options.serial_number, camera_id);
            ASSERT_NE(iface, nullptr) << "round " << round;
            current.iface = iface;
        }
        if (device == nullptr) {
            ASSERT_EQ(open_device(iface, camera_id.c_str(), DEVICE_ACCESS_CONTROL, &device), GC_ERR_SUCCESS)
                << "round " << round << ": " << last_error_text() << "\n" << service->standard_output();
            PORT_HANDLE remote = nullptr;
            ASSERT_EQ(device_port(device, &remote), GC_ERR_SUCCESS) << last_error_text();
            current.device = device;
            current.remote = remote;
        }
        // The stream opens again after every close of it, and its event
        // registers afresh. The unruly closer may be closing it meanwhile: a
        // close still running leaves the stream in use for a moment, and one
        // that came first leaves the new handle invalid.
        const std::string stream_name = camera_id + "/Stream0";
        DS_HANDLE stream = nullptr;
        GC_ERROR opened = GC_ERR_RESOURCE_IN_USE;
        for (int attempt = 0; attempt < 10000 && opened == GC_ERR_RESOURCE_IN_USE; ++attempt) {
            opened = open_stream(device, stream_name.c_str(), &stream);
            if (opened == GC_ERR_RESOURCE_IN_USE)
                std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(opened, GC_ERR_SUCCESS) << "round " << round << ": " << last_error_text();
        const auto set_up = [&](GC_ERROR result) {
            EXPECT_TRUE(result == GC_ERR_SUCCESS || result == GC_ERR_INVALID_HANDLE)
                << "round " << round << ": " << result << " " << last_error_text();
            return result == GC_ERR_SUCCESS;
        };
        EVENT_HANDLE event = nullptr;
        if (set_up(register_event(stream, EVENT_NEW_BUFFER, &event))) {
            for (int i = 0; i < 6; ++i) {
                BUFFER_HANDLE buffer = nullptr;
                if (!set_up(alloc_announce(stream, payload, nullptr, &buffer)) || !set_up(queue(stream, buffer)))
                    break;
            }
        }
        current.stream = stream;
        current.event = event;
        // Streaming in most rounds: a bounded count now and then, so the engine also ends by itself.
        if (round % 5 != 4) {
            const uint64_t wanted = round % 3 == 0 ? 3 : GENTL_INFINITE;
            check_answer(start(stream, ACQ_START_FLAGS_DEFAULT, wanted), "DSStartAcquisition");
            check_answer(write_camera_u32(current.remote.load(), usb_camera::u3v::feature::acquisition_start, 1),
                         "GCWritePort");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2 + round % 9));

        // Close one level with everything below it still open (and the
        // stream acquiring); the stale handles stay with the workers until
        // the next round opens new ones.
        if (round % 24 == 11) {
            EXPECT_EQ(close_library(), GC_ERR_SUCCESS) << "round " << round;
            initialised = false;
            system = nullptr;
            iface = nullptr;
            device = nullptr;
        } else if (round % 16 == 7) {
            EXPECT_EQ(close_system(system), GC_ERR_SUCCESS) << "round " << round;
            system = nullptr;
            iface = nullptr;
            device = nullptr;
        } else if (round % 8 == 3) {
            EXPECT_EQ(close_interface(iface), GC_ERR_SUCCESS) << "round " << round;
            iface = nullptr;
            device = nullptr;
        } else if (round % 2 == 1) {
            EXPECT_EQ(close_device(device), GC_ERR_SUCCESS) << "round " << round << ": " << last_error_text();
            device = nullptr;
        } else {
            // The unruly closer may have closed it first.
            const GC_ERROR closed = close_stream(stream);
            EXPECT_TRUE(closed == GC_ERR_SUCCESS || closed == GC_ERR_INVALID_HANDLE) << closed;
        }
    }
    workers.clear();
    if (initialised) {
        EXPECT_EQ(close_library(), GC_ERR_SUCCESS);
    }

    EXPECT_EQ(odd_count.load(), 0) << fmt::format("{}", fmt::join(odd_answers, "\n"));
    EXPECT_GT(frames.load(), 0) << "the grabber saw no frame in any round";
}

TEST_F(consumer_threads, size_queries_and_edge_answers_follow_gentl)
{
    const usb_camera::camera_options options = small_camera("THREADS2");
    emulated_bus().add_camera(options);
    ASSERT_NO_FATAL_FAILURE(start_service());
    ASSERT_EQ(init(), GC_ERR_SUCCESS);
    TL_HANDLE system = nullptr;
    ASSERT_EQ(open_system(&system), GC_ERR_SUCCESS);
    std::string camera_id;
    IF_HANDLE iface = find_camera(system, options.serial_number, camera_id);
    ASSERT_NE(iface, nullptr);
    DEV_HANDLE device = nullptr;
    ASSERT_EQ(open_device(iface, camera_id.c_str(), DEVICE_ACCESS_CONTROL, &device), GC_ERR_SUCCESS)
        << last_error_text();
    PORT_HANDLE remote = nullptr;
    ASSERT_EQ(device_port(device, &remote), GC_ERR_SUCCESS);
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
    ASSERT_EQ(start(stream, ACQ_START_FLAGS_DEFAULT, 3), GC_ERR_SUCCESS) << last_error_text();
    ASSERT_EQ(write_camera_u32(remote, usb_camera::u3v::feature::acquisition_start, 1), GC_ERR_SUCCESS);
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
    std::jthread waiter([&] {
        EVENT_NEW_BUFFER_DATA record{};
        size_t record_size = sizeof record;
        waited = event_data(new_buffer, &record, &record_size, GENTL_INFINITE);
    });
    std::this_thread::sleep_for(50ms);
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
    const usb_camera::camera_options options = small_camera("THREADS3");
    emulated_bus().add_camera(options);
    ASSERT_NO_FATAL_FAILURE(start_service());
    ASSERT_EQ(init(), GC_ERR_SUCCESS);
    TL_HANDLE system = nullptr;
    ASSERT_EQ(open_system(&system), GC_ERR_SUCCESS);
    std::string camera_id;
    IF_HANDLE iface = find_camera(system, options.serial_number, camera_id);
    ASSERT_NE(iface, nullptr);
    DEV_HANDLE device = nullptr;
    ASSERT_EQ(open_device(iface, camera_id.c_str(), DEVICE_ACCESS_CONTROL, &device), GC_ERR_SUCCESS)
        << last_error_text();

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
    emulated_bus().add_camera(options);
    ASSERT_NO_FATAL_FAILURE(start_service());
    std::set<std::string> before;
    for (const auto& [id, name] : process_threads())
        before.insert(id);

    ASSERT_EQ(init(), GC_ERR_SUCCESS);
    TL_HANDLE system = nullptr;
    ASSERT_EQ(open_system(&system), GC_ERR_SUCCESS);
    std::string camera_id;
    IF_HANDLE iface = find_camera(system, options.serial_number, camera_id);
    ASSERT_NE(iface, nullptr);
    DEV_HANDLE device = nullptr;
    ASSERT_EQ(open_device(iface, camera_id.c_str(), DEVICE_ACCESS_CONTROL, &device), GC_ERR_SUCCESS)
        << last_error_text();
    PORT_HANDLE remote = nullptr;
    ASSERT_EQ(device_port(device, &remote), GC_ERR_SUCCESS);
    DS_HANDLE stream = nullptr;
    ASSERT_EQ(open_stream(device, (camera_id + "/Stream0").c_str(), &stream), GC_ERR_SUCCESS) << last_error_text();
    EVENT_HANDLE event = nullptr;
    ASSERT_EQ(register_event(stream, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
    const size_t payload = usb_camera::payload_size({options.width, options.height, options.pixel_format});
    for (int i = 0; i < 6; ++i) {
        BUFFER_HANDLE buffer = nullptr;
        ASSERT_EQ(alloc_announce(stream, payload, nullptr, &buffer), GC_ERR_SUCCESS);
        ASSERT_EQ(queue(stream, buffer), GC_ERR_SUCCESS);
    }
    // Frames delivered: the stream's USB context, the delivery and the image workers all ran.
    ASSERT_EQ(start(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS) << last_error_text();
    ASSERT_EQ(write_camera_u32(remote, usb_camera::u3v::feature::acquisition_start, 1), GC_ERR_SUCCESS);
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

} // namespace

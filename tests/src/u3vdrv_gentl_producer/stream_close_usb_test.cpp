// Closing a USB3 Vision data stream while it streams and while other consumer
// threads start and stop its acquisition and queue, flush and revoke its
// buffers, loaded with dlopen beside the real service and an emulated camera.
// Each round two threads close the stream at the same moment (one close may
// still run when the other has returned), and the next round reopens and
// starts it at once; now and then the device or the library is closed under
// the acquiring stream instead. The camera's transfers land straight in the
// consumer's buffers, so a buffer freed while a transfer or its completion
// can still reach it shows up under the sanitizers; every call must answer
// success or a GenTL error, and no call may stay blocked (a watchdog ends the
// process).
#include "gentl_producer/gentl_api.h"

#include "call_watchdog.h"
#include "cti_stream_fixture.h"
#include "gentl_answers.h"
#include "support/service_process/service_process.h"
#include "usb_camera/camera.h"
#include "usb_camera/emulated_bus.h"
#include "usb_camera/frame_builder.h"
#include "usb_camera/u3v_protocol.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace GenTL;
using namespace std::chrono_literals;
using gentl_test::call_watchdog;

constexpr int rounds = 120;
constexpr int buffers_per_round = 6;
/// Far beyond any call of a healthy producer, even under ThreadSanitizer on a loaded machine.
constexpr auto blocked_limit = 120s;

/// What a round closes under the acquiring stream.
enum class closing { stream_twice, device, library };

closing closing_in(int round)
{
    if (round % 24 == 23)
        return closing::library;
    if (round % 8 == 7)
        return closing::device;
    return closing::stream_twice;
}

class stream_close : public gentl_test::cti_stream_fixture {
protected:
    void SetUp() override
    {
        cti_stream_fixture::SetUp();
        if (HasFatalFailure())
            return;
        close_library = resolve<PGCCloseLib>("GCCloseLib");
        alloc_announce = resolve<PDSAllocAndAnnounceBuffer>("DSAllocAndAnnounceBuffer");
        buffer_id = resolve<PDSGetBufferID>("DSGetBufferID");
    }

    void check_answer(GC_ERROR result, const char* call) { odd_answers.check(result, call); }

    GC_ERROR start_camera(PORT_HANDLE remote)
    {
        uint32_t one = 1;
        size_t size = sizeof one;
        return write_port(remote, usb_camera::u3v::feature::acquisition_start, &one, &size);
    }

    PGCCloseLib close_library = nullptr;
    PDSAllocAndAnnounceBuffer alloc_announce = nullptr;
    PDSGetBufferID buffer_id = nullptr;

    gentl_test::odd_answer_log odd_answers;
};

TEST_F(stream_close, closing_a_streaming_stream_while_other_threads_start_stop_queue_and_flush)
{
    usb_camera::camera_options options;
    options.serial_number = "CLOSE1";
    options.width = 160;
    options.height = 120;
    options.frame_interval = 2ms;
    usb_camera::testing::emulated_bus().add_camera(options);
    service.emplace(sandbox, service_test::service_options{{"--log-level", "2"}});
    ASSERT_TRUE(service->wait_listening()) << service->standard_output();
    const size_t payload = usb_camera::payload_size({options.width, options.height, options.pixel_format});

    enum slot : size_t { closer, twin_closer, starter, queuer, grabber };
    call_watchdog dog({"closer", "twin closer", "starter", "queuer", "grabber", "", "", ""}, blocked_limit,
                      [this] { return std::vector<pid_t>{service->pid()}; });
    std::atomic<DS_HANDLE> current_stream{nullptr};
    std::atomic<EVENT_HANDLE> current_event{nullptr};
    std::atomic<PORT_HANDLE> current_remote{nullptr};
    std::atomic<long> frames{0};
    std::atomic<long> switches{0}; // the starter's stops and starts that took effect

    // Stops and starts the acquisition of whatever stream is current.
    auto start_and_stop = [&](std::stop_token halt) {
        for (unsigned step = 0; !halt.stop_requested(); ++step) {
            {
                call_watchdog::call busy(dog, starter, "DSStopAcquisition");
                const DS_HANDLE stream = current_stream.load();
                const GC_ERROR stopped = stop(stream, step % 2 == 0 ? ACQ_STOP_FLAGS_DEFAULT : ACQ_STOP_FLAGS_KILL);
                check_answer(stopped, "DSStopAcquisition");
                if (stopped == GC_ERR_SUCCESS)
                    ++switches;
                busy.at("DSStartAcquisition");
                const GC_ERROR started = start(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE);
                check_answer(started, "DSStartAcquisition");
                if (started == GC_ERR_SUCCESS) {
                    ++switches;
                    busy.at("AcquisitionStart");
                    check_answer(start_camera(current_remote.load()), "GCWritePort(AcquisitionStart)");
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(3 + step % 5));
        }
    };
    // Queues, flushes (each kind that reaches the buffers being filled),
    // revokes and announces buffers of whatever stream is current.
    auto shuffle_buffers = [&](std::stop_token halt) {
        for (unsigned step = 0; !halt.stop_requested(); ++step) {
            {
                call_watchdog::call busy(dog, queuer, "buffer shuffle");
                const DS_HANDLE stream = current_stream.load();
                BUFFER_HANDLE buffer = nullptr;
                if (buffer_id(stream, step % buffers_per_round, &buffer) == GC_ERR_SUCCESS)
                    check_answer(queue(stream, buffer), "DSQueueBuffer");
                switch (step % 6) {
                case 1: check_answer(flush(stream, ACQ_QUEUE_ALL_TO_INPUT), "DSFlushQueue(all to input)"); break;
                case 3: check_answer(flush(stream, ACQ_QUEUE_ALL_DISCARD), "DSFlushQueue(all discard)"); break;
                case 4: check_answer(flush(stream, ACQ_QUEUE_UNQUEUED_TO_INPUT), "DSFlushQueue(unqueued)"); break;
                case 5:
                    if (buffer_id(stream, 0, &buffer) == GC_ERR_SUCCESS &&
                        revoke(stream, buffer, nullptr, nullptr) == GC_ERR_SUCCESS) {
                        const GC_ERROR announced = alloc_announce(stream, payload, nullptr, &buffer);
                        check_answer(announced, "DSAllocAndAnnounceBuffer");
                        if (announced == GC_ERR_SUCCESS)
                            check_answer(queue(stream, buffer), "DSQueueBuffer");
                    }
                    break;
                default: break;
                }
            }
            std::this_thread::sleep_for(1ms);
        }
    };
    // Takes filled buffers and queues them again.
    auto grab = [&](std::stop_token halt) {
        while (!halt.stop_requested()) {
            GC_ERROR result = GC_ERR_SUCCESS;
            {
                call_watchdog::call busy(dog, grabber, "EventGetData");
                const DS_HANDLE stream = current_stream.load();
                EVENT_NEW_BUFFER_DATA record{};
                size_t size = sizeof record;
                result = event_data(current_event.load(), &record, &size, 100);
                check_answer(result, "EventGetData");
                if (result == GC_ERR_SUCCESS) {
                    ++frames;
                    busy.at("DSQueueBuffer");
                    check_answer(queue(stream, record.BufferHandle), "DSQueueBuffer");
                }
            }
            if (result != GC_ERR_SUCCESS)
                std::this_thread::sleep_for(1ms);
        }
    };

    // The two closers meet here, so that both are inside the stream's close at once.
    std::barrier closers_meet(2);
    std::atomic<DS_HANDLE> twin_target{nullptr};
    auto close_as_twin = [&](std::stop_token halt) {
        while (!halt.stop_requested()) {
            closers_meet.arrive_and_wait();
            const DS_HANDLE stream = twin_target.load();
            if (stream == nullptr)
                return;
            call_watchdog::call busy(dog, twin_closer, "DSClose");
            const GC_ERROR closed = close_stream(stream);
            EXPECT_TRUE(closed == GC_ERR_SUCCESS || closed == GC_ERR_INVALID_HANDLE) << closed;
        }
    };

    std::vector<std::jthread> workers;
    workers.emplace_back(start_and_stop);
    workers.emplace_back(shuffle_buffers);
    workers.emplace_back(grab);
    std::jthread twin(close_as_twin);

    bool initialised = false;
    TL_HANDLE system = nullptr;
    IF_HANDLE iface = nullptr;
    DEV_HANDLE device = nullptr;
    std::string camera;
    const auto reopen = [&](int round, call_watchdog::call& busy) {
        if (!initialised) {
            busy.at("GCInitLib");
            ASSERT_EQ(init(), GC_ERR_SUCCESS) << "round " << round;
            initialised = true;
            busy.at("TLOpen");
            ASSERT_EQ(open_system(&system), GC_ERR_SUCCESS) << "round " << round << ": " << last_error_text();
            busy.at("TLOpenInterface");
            iface = find_camera(system, options.serial_number, camera);
            ASSERT_NE(iface, nullptr) << "round " << round;
        }
        if (device == nullptr) {
            busy.at("IFOpenDevice");
            // Before it has read the camera's response time the host gives a
            // command one second, and the emulated camera answers on this
            // process's busy threads: a timed-out open is tried again.
            GC_ERROR opened = GC_ERR_TIMEOUT;
            for (int attempt = 0; attempt < 3 && opened == GC_ERR_TIMEOUT; ++attempt)
                opened = open_device(iface, camera.c_str(), DEVICE_ACCESS_CONTROL, &device);
            ASSERT_EQ(opened, GC_ERR_SUCCESS) << "round " << round << ": " << last_error_text();
            PORT_HANDLE remote = nullptr;
            ASSERT_EQ(device_port(device, &remote), GC_ERR_SUCCESS) << last_error_text();
            current_remote = remote;
        }
    };
    const auto run_round = [&](int round) {
        call_watchdog::call busy(dog, closer, "reopening");
        ASSERT_NO_FATAL_FAILURE(reopen(round, busy));
        // A close of the round before may still be finishing on the twin's
        // thread: until it has, the stream answers that it is in use.
        busy.at("DevOpenDataStream");
        const std::string stream_name = camera + "/Stream0";
        DS_HANDLE stream = nullptr;
        GC_ERROR opened = GC_ERR_RESOURCE_IN_USE;
        for (int attempt = 0; attempt < 10000 && opened == GC_ERR_RESOURCE_IN_USE; ++attempt) {
            opened = open_stream(device, stream_name.c_str(), &stream);
            if (opened == GC_ERR_RESOURCE_IN_USE)
                std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(opened, GC_ERR_SUCCESS) << "round " << round << ": " << last_error_text();
        busy.at("stream preparation");
        // The stream's handle is the same value in every round: the twin's
        // close of the round before may come only now and close this
        // opening (-1006), and the workers, still holding the value, may
        // queue a buffer first (-1004).
        EVENT_HANDLE event = nullptr;
        GC_ERROR prepared = register_event(stream, EVENT_NEW_BUFFER, &event);
        for (int i = 0; i < buffers_per_round && prepared == GC_ERR_SUCCESS; ++i) {
            BUFFER_HANDLE buffer = nullptr;
            prepared = alloc_announce(stream, payload, nullptr, &buffer);
            if (const GC_ERROR queued = prepared == GC_ERR_SUCCESS ? queue(stream, buffer) : prepared;
                queued != GC_ERR_RESOURCE_IN_USE)
                prepared = queued;
        }
        EXPECT_TRUE(prepared == GC_ERR_SUCCESS || prepared == GC_ERR_INVALID_HANDLE)
            << "round " << round << ": " << prepared << " " << last_error_text();
        current_stream = stream;
        current_event = event;
        busy.at("DSStartAcquisition");
        // The starter may have started it first, or stopped it and left too few buffers queued.
        check_answer(start(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), "DSStartAcquisition");
        busy.at("AcquisitionStart");
        check_answer(start_camera(current_remote.load()), "GCWritePort(AcquisitionStart)");
        std::this_thread::sleep_for(std::chrono::milliseconds(2 + round % 7));

        switch (closing_in(round)) {
        case closing::stream_twice: {
            busy.at("DSClose");
            twin_target = stream;
            closers_meet.arrive_and_wait();
            const GC_ERROR closed = close_stream(stream);
            EXPECT_TRUE(closed == GC_ERR_SUCCESS || closed == GC_ERR_INVALID_HANDLE) << closed;
            break;
        }
        case closing::device:
            busy.at("DevClose");
            EXPECT_EQ(close_device(device), GC_ERR_SUCCESS) << "round " << round << ": " << last_error_text();
            device = nullptr;
            break;
        case closing::library:
            busy.at("GCCloseLib");
            EXPECT_EQ(close_library(), GC_ERR_SUCCESS) << "round " << round;
            initialised = false;
            system = nullptr;
            iface = nullptr;
            device = nullptr;
            break;
        }
    };

    for (int round = 0; round < rounds && !HasFatalFailure(); ++round)
        run_round(round);
    // The twin leaves at the next meeting.
    twin_target = nullptr;
    closers_meet.arrive_and_wait();
    twin.join();
    workers.clear();
    if (initialised) {
        EXPECT_EQ(close_library(), GC_ERR_SUCCESS);
    }

    EXPECT_EQ(odd_answers.count(), 0) << odd_answers.text();
    std::printf("starter's stops and starts that took effect: %ld, frames grabbed: %ld\n", switches.load(),
                frames.load());
    // Whether the starter's own starts find buffers queued depends on the
    // timing; its stops of the acquisitions each round starts take effect.
    EXPECT_GT(switches.load(), 0) << "the starter never stopped or started an acquisition";
    EXPECT_GT(frames.load(), 0) << "the grabber saw no frame in any round";
}

} // namespace

// A camera that leaves the bus at the moments a consumer cannot plan for,
// with the producer file loaded with dlopen beside the real service: while
// the acquisition stops (the camera holding back the answer to the write
// that turns its stream off), between the announce and the queue of the
// buffers, in the middle of a frame (its leader and payload sent, its
// trailer not yet), and while a thread waits for a new buffer without a
// time limit. Every call returns success or a GenTL error within the
// watchdog's limit, and every handle closes afterwards.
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

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace GenTL;
using namespace std::chrono_literals;
using gentl_test::call_watchdog;
using usb_camera::testing::emulated_bus;

/// Far beyond any call of a healthy producer on a loaded machine.
constexpr auto blocked_limit = 60s;

// Drives one camera per table row through a whole consumer session against a single service
// process and a single library initialisation: open the handle chain, announce and queue buffers,
// stream, lose the camera, stop, then tear down in the way the row names. The test's thread makes
// the control calls while a second thread takes buffers, and both report to the shared answer log
// and to the watchdog. Streaming rows must first deliver frames, so the loss hits a working
// stream. The camera must be gone before the teardown starts, and the waiter is joined before its
// result is read.
class stream_loss : public gentl_test::cti_stream_fixture {
protected:
    // A fatal assertion in the base only returns from the base's own SetUp, so the check here is
    // what keeps the lookup from running after a failed setup.
    void SetUp() override
    {
        cti_stream_fixture::SetUp();
        if (HasFatalFailure())
            return;
        close_library = resolve<PGCCloseLib>("GCCloseLib");
    }

    // The port call takes the size through a pointer, hence the local variable. Only the result
    // code goes back to the caller; the size after the call is not looked at.
    GC_ERROR write_camera_u32(PORT_HANDLE remote, uint64_t address, uint32_t value)
    {
        size_t size = sizeof value;
        return write_port(remote, address, &value, &size);
    }

    PGCCloseLib close_library = nullptr;
    // Filled by the test's thread and the waiter for calls whose result depends on when the camera
    // vanished. A check does not end the test; the count is judged once, after the library has
    // closed.
    gentl_test::odd_answer_log odd_answers;
};

TEST_F(stream_loss, a_camera_lost_at_odd_moments_of_the_stream_ends_every_call_and_every_handle_closes)
{
    enum class moment { stopping, between_announce_and_queue, mid_frame, waiting_without_limit };
    // How the consumer ends a wait without a time limit once the camera is gone.
    enum class ending { by_event_kill, by_stream_close, by_device_close };
    struct loss_case {
        const char* name;
        moment when;
        ACQ_STOP_FLAGS stop_flags;
        ending wait_end;
    };
    const loss_case cases[] = {
        {"lost while the stop turns the camera's stream off", moment::stopping, ACQ_STOP_FLAGS_DEFAULT,
         ending::by_event_kill},
        {"lost while a killing stop turns the camera's stream off", moment::stopping, ACQ_STOP_FLAGS_KILL,
         ending::by_stream_close},
        {"lost between the announce and the queue of the buffers", moment::between_announce_and_queue,
         ACQ_STOP_FLAGS_DEFAULT, ending::by_event_kill},
        {"lost after a frame's leader and payload, before its trailer", moment::mid_frame, ACQ_STOP_FLAGS_DEFAULT,
         ending::by_event_kill},
        {"lost after a frame's leader and payload, the stream then closed", moment::mid_frame, ACQ_STOP_FLAGS_KILL,
         ending::by_stream_close},
        {"lost while a thread waits for a buffer without limit, the stream closed", moment::waiting_without_limit,
         ACQ_STOP_FLAGS_DEFAULT, ending::by_stream_close},
        {"lost while a thread waits for a buffer without limit, the device closed", moment::waiting_without_limit,
         ACQ_STOP_FLAGS_DEFAULT, ending::by_device_close},
    };
    service.emplace(sandbox, service_test::service_options{{"--log-level", "2"}});
    ASSERT_TRUE(service->wait_listening()) << service->standard_output();
    // Slot 0 belongs to the test's thread and slot 1 to the waiter; the other six names stay
    // empty. The process id is asked for through a callback, not stored here.
    call_watchdog dog({"consumer", "waiter", "", "", "", "", "", ""}, blocked_limit,
                      [this] { return std::vector<pid_t>{service->pid()}; });
    ASSERT_EQ(init(), GC_ERR_SUCCESS);

    int index = 0;
    for (const loss_case& c : cases) {
        SCOPED_TRACE(c.name);
        usb_camera::camera_options options;
        // Each row gets its own serial, LOSS00 to LOSS06, so the lookup by serial cannot settle on
        // a camera an earlier row has already lost.
        options.serial_number = fmt::format("LOSS{:02}", index++);
        options.width = 320;
        options.height = 240;
        options.frame_interval = 20ms;
        usb_camera::camera& camera = emulated_bus().add_camera(options);
        const size_t payload = usb_camera::payload_size({options.width, options.height, options.pixel_format});

        // Lives until the end of the loop body; each later at() names the call in progress, so a
        // hang is reported under that name.
        call_watchdog::call busy(dog, 0, "opening");
        TL_HANDLE system = nullptr;
        ASSERT_EQ(open_system(&system), GC_ERR_SUCCESS) << last_error_text();
        std::string id;
        IF_HANDLE iface = find_camera(system, options.serial_number, id);
        ASSERT_NE(iface, nullptr) << service->standard_output();
        DEV_HANDLE device = nullptr;
        ASSERT_EQ(open_device(iface, id.c_str(), DEVICE_ACCESS_CONTROL, &device), GC_ERR_SUCCESS) << last_error_text();
        PORT_HANDLE remote = nullptr;
        ASSERT_EQ(device_port(device, &remote), GC_ERR_SUCCESS) << last_error_text();
        const std::string stream_name = id + "/Stream0";
        DS_HANDLE stream = nullptr;
        ASSERT_EQ(open_stream(device, stream_name.c_str(), &stream), GC_ERR_SUCCESS) << last_error_text();
        EVENT_HANDLE event = nullptr;
        ASSERT_EQ(register_event(stream, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS) << last_error_text();

        // The test owns the memory the stream writes into. The outer vector never changes size
        // after this, so the announced addresses stay valid, and it outlives the close calls,
        // which matters for the endings that revoke nothing.
        std::vector<std::vector<uint8_t>> memory(6, std::vector<uint8_t>(payload));
        std::vector<BUFFER_HANDLE> buffers;
        busy.at("DSAnnounceBuffer");
        for (std::vector<uint8_t>& bytes : memory) {
            BUFFER_HANDLE buffer = nullptr;
            ASSERT_EQ(announce(stream, bytes.data(), bytes.size(), nullptr, &buffer), GC_ERR_SUCCESS);
            buffers.push_back(buffer);
        }
        if (c.when == moment::between_announce_and_queue)
            emulated_bus().unplug(camera);
        busy.at("DSQueueBuffer");
        // Not asserted as a success, because in one row the camera has already left. The log
        // decides whether the answer is acceptable.
        for (BUFFER_HANDLE buffer : buffers)
            odd_answers.check(queue(stream, buffer), "DSQueueBuffer");

        // A waiter that takes every buffer and queues it again, with no time
        // limit: only a kill, a close or the library's close ends it.
        std::atomic<GC_ERROR> wait_ended{GC_ERR_SUCCESS};
        std::atomic<long> frames{0};
        std::jthread waiter([&] {
            call_watchdog::call waiting(dog, 1, "EventGetData without limit");
            for (;;) {
                // Both are set afresh on each round, since the call writes to the record and takes
                // the size as input and output.
                EVENT_NEW_BUFFER_DATA record{};
                size_t size = sizeof record;
                const GC_ERROR result = event_data(event, &record, &size, GENTL_INFINITE);
                odd_answers.check(result, "EventGetData");
                if (result != GC_ERR_SUCCESS) {
                    wait_ended = result;
                    return;
                }
                ++frames;
                (void)queue(stream, record.BufferHandle);
            }
        });

        busy.at("DSStartAcquisition");
        const GC_ERROR started = start(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE);
        odd_answers.check(started, "DSStartAcquisition");
        // With the camera gone before the queueing, the start has to fail and no frames are
        // awaited. All other rows need a running stream before their loss.
        if (c.when != moment::between_announce_and_queue) {
            ASSERT_EQ(started, GC_ERR_SUCCESS) << last_error_text();
            busy.at("AcquisitionStart");
            ASSERT_EQ(write_camera_u32(remote, usb_camera::u3v::feature::acquisition_start, 1), GC_ERR_SUCCESS);
            const auto deadline = std::chrono::steady_clock::now() + 15s;
            // At one frame every 20 ms two frames take about 40 ms; the 15 s only bound a slow
            // machine. The second frame also shows that the waiter went back to waiting after the
            // first.
            while (frames.load() < 2 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(5ms);
            ASSERT_GE(frames.load(), 2) << last_error_text();
        } else {
            EXPECT_NE(started, GC_ERR_SUCCESS);
        }

        std::jthread unplugger;
        if (c.when == moment::mid_frame) {
            // The next frame's trailer comes two seconds after the rest; the
            // camera makes no frame after it and leaves well inside that gap.
            const uint64_t sent = camera.frames_sent();
            camera.queue_frame_faults({.trailer_delay = 2000ms});
            const auto deadline = std::chrono::steady_clock::now() + 5s;
            while (camera.frames_sent() == sent && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
            busy.at("AcquisitionStop");
            // Has to come before the unplugging, as the write needs a camera that still answers.
            EXPECT_EQ(write_camera_u32(remote, usb_camera::u3v::feature::acquisition_stop, 1), GC_ERR_SUCCESS);
            // 50 ms of the 2000 ms gap pass here, so the trailer is still almost two seconds away
            // when the camera leaves.
            std::this_thread::sleep_for(50ms);
            emulated_bus().unplug(camera);
        } else if (c.when == moment::waiting_without_limit) {
            std::this_thread::sleep_for(50ms);
            emulated_bus().unplug(camera);
        } else if (c.when == moment::stopping) {
            // The camera holds back its answers; it leaves once the stop has
            // written SI_Control 0, while the host waits for the acknowledge.
            camera.set_standing_ack_fault(usb_camera::ack_fault{.delay = 300ms});
            // Polling every 1 ms against an answer held for 300 ms puts the unplugging inside the
            // host's wait. If the stop returns without that write ever being seen, the stop
            // request ends the loop and the camera stays plugged, which the check after the stop
            // reports.
            unplugger = std::jthread([&camera](std::stop_token token) {
                while (!token.stop_requested()) {
                    const std::vector<uint32_t> writes = camera.stream_control_writes();
                    // The list may be empty, and back() needs an element. Only the latest write
                    // counts, so an earlier one that turned the stream on does not trigger the
                    // loss.
                    if (!writes.empty() && writes.back() == 0)
                        break;
                    std::this_thread::sleep_for(1ms);
                }
                if (!token.stop_requested())
                    emulated_bus().unplug(camera);
            });
        }

        busy.at("DSStopAcquisition");
        odd_answers.check(stop(stream, c.stop_flags), "DSStopAcquisition");
        // Assigning an empty jthread requests a stop and joins the old thread, so nothing else
        // touches the camera while its fault is cleared and its state read. In rows without an
        // unplugger this does nothing.
        unplugger = {};
        camera.set_standing_ack_fault(std::nullopt);
        EXPECT_FALSE(camera.plugged());

        switch (c.wait_end) {
        case ending::by_event_kill:
            busy.at("EventKill");
            // The kill ends the wait while the stream is still open, so this ending can go on to
            // the orderly teardown: flush, revoke, then close from the inside out.
            EXPECT_EQ(event_kill(event), GC_ERR_SUCCESS) << last_error_text();
            waiter.join();
            EXPECT_EQ(wait_ended.load(), GC_ERR_ABORT);
            busy.at("DSFlushQueue");
            // A buffer still in a queue cannot be revoked, so the queues are emptied first.
            EXPECT_EQ(flush(stream, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS) << last_error_text();
            busy.at("DSRevokeBuffer");
            for (BUFFER_HANDLE buffer : buffers)
                EXPECT_EQ(revoke(stream, buffer, nullptr, nullptr), GC_ERR_SUCCESS) << last_error_text();
            busy.at("DSClose");
            EXPECT_EQ(close_stream(stream), GC_ERR_SUCCESS) << last_error_text();
            busy.at("DevClose");
            EXPECT_EQ(close_device(device), GC_ERR_SUCCESS) << last_error_text();
            break;
        case ending::by_stream_close:
            busy.at("DSClose");
            // Closed with its event registered, its buffers announced and the waiter possibly
            // inside the wait. The close itself must release the waiter, with the same abort code
            // a kill gives.
            EXPECT_EQ(close_stream(stream), GC_ERR_SUCCESS) << last_error_text();
            waiter.join();
            EXPECT_EQ(wait_ended.load(), GC_ERR_ABORT);
            busy.at("DevClose");
            EXPECT_EQ(close_device(device), GC_ERR_SUCCESS) << last_error_text();
            break;
        case ending::by_device_close:
            busy.at("DevClose");
            EXPECT_EQ(close_device(device), GC_ERR_SUCCESS) << last_error_text();
            waiter.join();
            // The stream was never closed by itself here, so the test fixes only that the wait
            // fails, not with which code.
            EXPECT_NE(wait_ended.load(), GC_ERR_SUCCESS);
            break;
        }
        busy.at("IFClose");
        // Interface and system are closed in every row, while the library stays initialised for
        // the next one.
        EXPECT_EQ(close_interface(iface), GC_ERR_SUCCESS) << last_error_text();
        busy.at("TLClose");
        EXPECT_EQ(close_system(system), GC_ERR_SUCCESS) << last_error_text();
    }
    {
        // The loop's watchdog entry ended with its last row, so the library's close needs one of
        // its own.
        call_watchdog::call busy(dog, 0, "GCCloseLib");
        EXPECT_EQ(close_library(), GC_ERR_SUCCESS);
    }
    EXPECT_EQ(odd_answers.count(), 0) << odd_answers.text();
}

} // namespace

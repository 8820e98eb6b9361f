// The service killed while the producer's calls are in the middle of it:
// threads read and write a camera's registers (the camera holding back its
// answers, so that the calls wait inside the service), open and close a
// second camera, ask for the device's information, update the device list,
// stop and start the acquisition and stream, when the service dies. Every call returns within the
// watchdog's limit with success or a GenTL error; the consumer then closes
// what it holds, a new service starts, and a system opened afresh (and,
// after GCCloseLib, a library initialised afresh) serves the cameras again.
// A streaming consumer whose service dies is told by an error event, its
// acquisition ends, its stop says the camera could not be told, and while it
// still holds its handles a restarted service streams the camera to another
// process. A frozen service (SIGSTOP) ends the calls that wait on it with a
// timeout that names the service. A consumer polling a lost service's device
// list gets its failure logged rate-limited.
#include "gentl_producer/gentl_api.h"

#include "call_watchdog.h"
#include "cti_stream_fixture.h"
#include "gentl_answers.h"
#include "support/service_process/program_run.h"
#include "support/service_process/service_process.h"
#include "usb_camera/camera.h"
#include "usb_camera/emulated_bus.h"
#include "usb_camera/frame_builder.h"
#include "usb_camera/u3v_protocol.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace GenTL;
using namespace std::chrono_literals;
using gentl_test::call_watchdog;
using usb_camera::testing::emulated_bus;

/// Far beyond any call of a healthy producer on a loaded machine.
constexpr auto blocked_limit = 60s;

class service_loss : public gentl_test::cti_stream_fixture {
protected:
    void SetUp() override
    {
        cti_stream_fixture::SetUp();
        if (HasFatalFailure())
            return;
        close_library = resolve<PGCCloseLib>("GCCloseLib");
        device_info = resolve<PDevGetInfo>("DevGetInfo");
    }

    void start_service()
    {
        service.emplace(sandbox, service_test::service_options{{"--log-level", "2"}});
        ASSERT_TRUE(service->wait_listening()) << service->standard_output();
    }

    GC_ERROR read_camera_u32(PORT_HANDLE remote, uint64_t address, uint32_t& value)
    {
        size_t size = sizeof value;
        return read_port(remote, address, &value, &size);
    }

    GC_ERROR write_camera_u32(PORT_HANDLE remote, uint64_t address, uint32_t value)
    {
        size_t size = sizeof value;
        return write_port(remote, address, &value, &size);
    }

    /// The camera opened through a fresh system, its width read: the service serves it.
    void serve_camera_again(const std::string& serial)
    {
        TL_HANDLE system = nullptr;
        ASSERT_EQ(open_system(&system), GC_ERR_SUCCESS) << last_error_text();
        std::string id;
        IF_HANDLE iface = find_camera(system, serial, id);
        ASSERT_NE(iface, nullptr) << service->standard_output();
        DEV_HANDLE device = nullptr;
        GC_ERROR opened = GC_ERR_RESOURCE_IN_USE;
        // The camera's control interface is free again once the emulation
        // has seen the killed service's file closed.
        for (const auto deadline = std::chrono::steady_clock::now() + 10s;
             opened != GC_ERR_SUCCESS && std::chrono::steady_clock::now() < deadline;) {
            opened = open_device(iface, id.c_str(), DEVICE_ACCESS_CONTROL, &device);
            if (opened != GC_ERR_SUCCESS)
                std::this_thread::sleep_for(50ms);
        }
        ASSERT_EQ(opened, GC_ERR_SUCCESS) << last_error_text() << service->standard_output();
        PORT_HANDLE remote = nullptr;
        ASSERT_EQ(device_port(device, &remote), GC_ERR_SUCCESS) << last_error_text();
        uint32_t width = 0;
        EXPECT_EQ(read_camera_u32(remote, usb_camera::u3v::feature::width, width), GC_ERR_SUCCESS)
            << last_error_text();
        EXPECT_NE(width, 0u);
        EXPECT_EQ(close_device(device), GC_ERR_SUCCESS) << last_error_text();
        EXPECT_EQ(close_interface(iface), GC_ERR_SUCCESS) << last_error_text();
        EXPECT_EQ(close_system(system), GC_ERR_SUCCESS) << last_error_text();
    }

    /// A camera opened with its stream, six buffers of `payload` queued.
    struct streaming_camera {
        TL_HANDLE system = nullptr;
        IF_HANDLE iface = nullptr;
        std::string id;
        DEV_HANDLE device = nullptr;
        PORT_HANDLE remote = nullptr;
        DS_HANDLE stream = nullptr;
        EVENT_HANDLE new_buffer = nullptr;
        std::vector<std::vector<uint8_t>> memory;
    };

    void open_streaming(const std::string& serial, size_t payload, streaming_camera& opened)
    {
        ASSERT_EQ(open_system(&opened.system), GC_ERR_SUCCESS) << last_error_text();
        opened.iface = find_camera(opened.system, serial, opened.id);
        ASSERT_NE(opened.iface, nullptr) << service->standard_output();
        GC_ERROR result = GC_ERR_RESOURCE_IN_USE;
        // The camera's control interface is free again once the emulation
        // has seen a killed service's file closed.
        for (const auto deadline = std::chrono::steady_clock::now() + 10s;
             result != GC_ERR_SUCCESS && std::chrono::steady_clock::now() < deadline;) {
            result = open_device(opened.iface, opened.id.c_str(), DEVICE_ACCESS_CONTROL, &opened.device);
            if (result != GC_ERR_SUCCESS)
                std::this_thread::sleep_for(50ms);
        }
        ASSERT_EQ(result, GC_ERR_SUCCESS) << last_error_text();
        ASSERT_EQ(device_port(opened.device, &opened.remote), GC_ERR_SUCCESS) << last_error_text();
        ASSERT_EQ(open_stream(opened.device, (opened.id + "/Stream0").c_str(), &opened.stream), GC_ERR_SUCCESS)
            << last_error_text();
        ASSERT_EQ(register_event(opened.stream, EVENT_NEW_BUFFER, &opened.new_buffer), GC_ERR_SUCCESS)
            << last_error_text();
        opened.memory.assign(6, std::vector<uint8_t>(payload));
        for (std::vector<uint8_t>& bytes : opened.memory) {
            BUFFER_HANDLE buffer = nullptr;
            ASSERT_EQ(announce(opened.stream, bytes.data(), bytes.size(), nullptr, &buffer), GC_ERR_SUCCESS);
            ASSERT_EQ(queue(opened.stream, buffer), GC_ERR_SUCCESS);
        }
    }

    /// Starts the acquisition and receives `frames` frames, queueing each buffer again.
    void receive_frames(streaming_camera& opened, int frames)
    {
        ASSERT_EQ(start(opened.stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS) << last_error_text();
        ASSERT_EQ(write_camera_u32(opened.remote, usb_camera::u3v::feature::acquisition_start, 1), GC_ERR_SUCCESS)
            << last_error_text();
        for (int received = 0; received < frames; ++received) {
            EVENT_NEW_BUFFER_DATA record{};
            size_t size = sizeof record;
            ASSERT_EQ(event_data(opened.new_buffer, &record, &size, 10000), GC_ERR_SUCCESS) << received;
            ASSERT_EQ(queue(opened.stream, record.BufferHandle), GC_ERR_SUCCESS);
        }
    }

    /// Closes what is open, whatever the service's state (each close succeeds in this process).
    void close_streaming(streaming_camera& opened)
    {
        if (opened.stream != nullptr) {
            EXPECT_EQ(close_stream(opened.stream), GC_ERR_SUCCESS) << last_error_text();
        }
        if (opened.device != nullptr) {
            EXPECT_EQ(close_device(opened.device), GC_ERR_SUCCESS) << last_error_text();
        }
        if (opened.iface != nullptr) {
            EXPECT_EQ(close_interface(opened.iface), GC_ERR_SUCCESS) << last_error_text();
        }
        if (opened.system != nullptr) {
            EXPECT_EQ(close_system(opened.system), GC_ERR_SUCCESS) << last_error_text();
        }
        opened = {};
    }

    bool grabbing(DS_HANDLE stream)
    {
        bool8_t value = 0;
        size_t size = sizeof value;
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        EXPECT_EQ(stream_info(stream, STREAM_INFO_IS_GRABBING, &type, &value, &size), GC_ERR_SUCCESS);
        return value != 0;
    }

    PGCCloseLib close_library = nullptr;
    PDevGetInfo device_info = nullptr;
    gentl_test::odd_answer_log odd_answers;
};

TEST_F(service_loss, a_service_killed_under_calls_in_flight_ends_every_call_and_a_new_one_serves_again)
{
    usb_camera::camera_options streaming;
    streaming.serial_number = "SVCLOSS1";
    streaming.width = 160;
    streaming.height = 120;
    streaming.frame_interval = 5ms;
    usb_camera::camera_options reopened = streaming;
    reopened.serial_number = "SVCLOSS2";
    usb_camera::camera& camera = emulated_bus().add_camera(streaming);
    emulated_bus().add_camera(reopened);
    const size_t payload = usb_camera::payload_size({streaming.width, streaming.height, streaming.pixel_format});
    ASSERT_NO_FATAL_FAILURE(start_service());

    enum slot : size_t { consumer, reader, writer, opener, informer, updater, grabber, starter };
    call_watchdog dog({"consumer", "reader", "writer", "opener", "informer", "updater", "grabber", "starter"},
                      blocked_limit,
                      [this] { return std::vector<pid_t>{service->pid()}; });
    call_watchdog::call busy(dog, consumer, "opening");
    ASSERT_EQ(init(), GC_ERR_SUCCESS);
    TL_HANDLE system = nullptr;
    ASSERT_EQ(open_system(&system), GC_ERR_SUCCESS) << last_error_text();
    std::string id;
    IF_HANDLE iface = find_camera(system, streaming.serial_number, id);
    ASSERT_NE(iface, nullptr) << service->standard_output();
    // Both cameras sit on the one emulated bus.
    std::string other_id;
    uint32_t devices = 0;
    ASSERT_EQ(num_devices(iface, &devices), GC_ERR_SUCCESS);
    for (uint32_t d = 0; d < devices; ++d) {
        char text[256] = {};
        size_t size = sizeof text;
        if (device_id(iface, d, text, &size) == GC_ERR_SUCCESS &&
            std::string_view(text).find(reopened.serial_number) != std::string_view::npos)
            other_id = text;
    }
    ASSERT_FALSE(other_id.empty());
    DEV_HANDLE device = nullptr;
    ASSERT_EQ(open_device(iface, id.c_str(), DEVICE_ACCESS_CONTROL, &device), GC_ERR_SUCCESS) << last_error_text();
    PORT_HANDLE remote = nullptr;
    ASSERT_EQ(device_port(device, &remote), GC_ERR_SUCCESS) << last_error_text();
    DS_HANDLE stream = nullptr;
    ASSERT_EQ(open_stream(device, (id + "/Stream0").c_str(), &stream), GC_ERR_SUCCESS) << last_error_text();
    EVENT_HANDLE event = nullptr;
    ASSERT_EQ(register_event(stream, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS) << last_error_text();
    std::vector<std::vector<uint8_t>> memory(6, std::vector<uint8_t>(payload));
    std::vector<BUFFER_HANDLE> buffers;
    for (std::vector<uint8_t>& bytes : memory) {
        BUFFER_HANDLE buffer = nullptr;
        ASSERT_EQ(announce(stream, bytes.data(), bytes.size(), nullptr, &buffer), GC_ERR_SUCCESS);
        ASSERT_EQ(queue(stream, buffer), GC_ERR_SUCCESS);
        buffers.push_back(buffer);
    }
    ASSERT_EQ(start(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS) << last_error_text();
    ASSERT_EQ(write_camera_u32(remote, usb_camera::u3v::feature::acquisition_start, 1), GC_ERR_SUCCESS);
    // From now on every register access waits inside the service for a while.
    camera.set_standing_ack_fault(usb_camera::ack_fault{.delay = 40ms});

    std::atomic<long> calls{0};
    std::atomic<long> frames{0};
    const auto repeat = [&](slot at, const char* what, auto&& one_call) {
        return std::jthread([&, at, what, one_call](std::stop_token halt) mutable {
            while (!halt.stop_requested()) {
                {
                    call_watchdog::call watched(dog, at, what);
                    one_call();
                }
                ++calls;
                std::this_thread::sleep_for(1ms);
            }
        });
    };
    std::vector<std::jthread> threads;
    threads.push_back(repeat(reader, "GCReadPort", [&] {
        uint32_t value = 0;
        odd_answers.check(read_camera_u32(remote, usb_camera::u3v::feature::width, value), "GCReadPort");
    }));
    threads.push_back(repeat(writer, "GCWritePort", [&] {
        odd_answers.check(write_camera_u32(remote, usb_camera::u3v::feature::acquisition_start, 1), "GCWritePort");
    }));
    threads.push_back(repeat(opener, "IFOpenDevice and DevClose", [&] {
        DEV_HANDLE other = nullptr;
        const GC_ERROR opened = open_device(iface, other_id.c_str(), DEVICE_ACCESS_CONTROL, &other);
        odd_answers.check(opened, "IFOpenDevice");
        if (opened == GC_ERR_SUCCESS)
            odd_answers.check(close_device(other), "DevClose");
    }));
    threads.push_back(repeat(informer, "DevGetInfo", [&] {
        for (DEVICE_INFO_CMD command : {DEVICE_INFO_ACCESS_STATUS, DEVICE_INFO_USER_DEFINED_NAME, DEVICE_INFO_MODEL}) {
            char text[256] = {};
            size_t size = sizeof text;
            INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
            odd_answers.check(device_info(device, command, &type, text, &size), "DevGetInfo");
        }
    }));
    threads.push_back(repeat(updater, "IFUpdateDeviceList", [&] {
        bool8_t changed = 0;
        odd_answers.check(update_devices(iface, &changed, 100), "IFUpdateDeviceList");
    }));
    threads.push_back(repeat(grabber, "EventGetData", [&] {
        EVENT_NEW_BUFFER_DATA record{};
        size_t size = sizeof record;
        const GC_ERROR result = event_data(event, &record, &size, 100);
        odd_answers.check(result, "EventGetData");
        if (result == GC_ERR_SUCCESS) {
            ++frames;
            odd_answers.check(queue(stream, record.BufferHandle), "DSQueueBuffer");
        }
    }));

    threads.push_back(repeat(starter, "DSStopAcquisition and DSStartAcquisition", [&] {
        odd_answers.check(stop(stream, ACQ_STOP_FLAGS_KILL), "DSStopAcquisition");
        odd_answers.check(start(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), "DSStartAcquisition");
    }));

    busy.at("waiting for the calls");
    std::this_thread::sleep_for(1s);
    const long calls_before = calls.load();
    service->signal(SIGKILL);
    ASSERT_TRUE(service->wait_exit().has_value());
    // The calls go on against a dead service for a while: each must end.
    std::this_thread::sleep_for(1s);
    threads.clear();
    EXPECT_GT(calls_before, 0);
    EXPECT_GT(calls.load(), calls_before) << "no call returned after the service died";
    camera.set_standing_ack_fault(std::nullopt);

    busy.at("DSStopAcquisition");
    odd_answers.check(stop(stream, ACQ_STOP_FLAGS_DEFAULT), "DSStopAcquisition");
    busy.at("DSClose");
    EXPECT_EQ(close_stream(stream), GC_ERR_SUCCESS) << last_error_text();
    busy.at("DevClose");
    EXPECT_EQ(close_device(device), GC_ERR_SUCCESS) << last_error_text();
    busy.at("IFClose");
    EXPECT_EQ(close_interface(iface), GC_ERR_SUCCESS) << last_error_text();
    busy.at("TLClose");
    EXPECT_EQ(close_system(system), GC_ERR_SUCCESS) << last_error_text();

    // A new service: the library, still initialised, serves through a new system.
    busy.at("restarting the service");
    ASSERT_NO_FATAL_FAILURE(start_service());
    busy.at("serving again in the same library");
    ASSERT_NO_FATAL_FAILURE(serve_camera_again(reopened.serial_number));
    ASSERT_NO_FATAL_FAILURE(serve_camera_again(streaming.serial_number));

    // And after GCCloseLib, from a library initialised afresh.
    busy.at("GCCloseLib");
    EXPECT_EQ(close_library(), GC_ERR_SUCCESS);
    busy.at("GCInitLib");
    ASSERT_EQ(init(), GC_ERR_SUCCESS);
    busy.at("serving again after GCInitLib");
    ASSERT_NO_FATAL_FAILURE(serve_camera_again(streaming.serial_number));
    EXPECT_EQ(close_library(), GC_ERR_SUCCESS);
    EXPECT_EQ(odd_answers.count(), 0) << odd_answers.text();
}

TEST_F(service_loss, a_library_closed_while_its_calls_wait_on_a_dying_service_returns)
{
    usb_camera::camera_options options;
    options.serial_number = "SVCLOSS3";
    options.width = 160;
    options.height = 120;
    usb_camera::camera& camera = emulated_bus().add_camera(options);
    ASSERT_NO_FATAL_FAILURE(start_service());

    enum slot : size_t { consumer, reader, writer };
    call_watchdog dog({"consumer", "reader", "writer", "", "", "", "", ""}, blocked_limit,
                      [this] { return std::vector<pid_t>{service->pid()}; });
    call_watchdog::call busy(dog, consumer, "opening");
    ASSERT_EQ(init(), GC_ERR_SUCCESS);
    TL_HANDLE system = nullptr;
    ASSERT_EQ(open_system(&system), GC_ERR_SUCCESS) << last_error_text();
    std::string id;
    IF_HANDLE iface = find_camera(system, options.serial_number, id);
    ASSERT_NE(iface, nullptr) << service->standard_output();
    DEV_HANDLE device = nullptr;
    ASSERT_EQ(open_device(iface, id.c_str(), DEVICE_ACCESS_CONTROL, &device), GC_ERR_SUCCESS) << last_error_text();
    PORT_HANDLE remote = nullptr;
    ASSERT_EQ(device_port(device, &remote), GC_ERR_SUCCESS) << last_error_text();
    // Every register access waits inside the service far longer than the test.
    camera.set_standing_ack_fault(usb_camera::ack_fault{.delay = 2000ms});

    std::atomic<long> started{0};
    std::vector<std::jthread> threads;
    threads.emplace_back([&] {
        call_watchdog::call watched(dog, reader, "GCReadPort");
        ++started;
        uint32_t value = 0;
        odd_answers.check(read_camera_u32(remote, usb_camera::u3v::feature::width, value), "GCReadPort");
    });
    threads.emplace_back([&] {
        call_watchdog::call watched(dog, writer, "GCWritePort");
        ++started;
        odd_answers.check(write_camera_u32(remote, usb_camera::u3v::feature::acquisition_stop, 1), "GCWritePort");
    });
    while (started.load() < 2)
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(200ms);
    // The library closes while both calls wait in the service, which dies
    // during the close.
    std::jthread killer([&] {
        std::this_thread::sleep_for(100ms);
        service->signal(SIGKILL);
    });
    busy.at("GCCloseLib");
    EXPECT_EQ(close_library(), GC_ERR_SUCCESS);
    killer.join();
    threads.clear();
    camera.set_standing_ack_fault(std::nullopt);
    ASSERT_TRUE(service->wait_exit().has_value());

    busy.at("restarting the service");
    ASSERT_NO_FATAL_FAILURE(start_service());
    busy.at("GCInitLib");
    ASSERT_EQ(init(), GC_ERR_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(serve_camera_again(options.serial_number));
    EXPECT_EQ(close_library(), GC_ERR_SUCCESS);
    EXPECT_EQ(odd_answers.count(), 0) << odd_answers.text();
}

TEST_F(service_loss, a_streaming_consumer_is_told_of_a_killed_service_and_a_restarted_one_streams_the_camera_again)
{
    usb_camera::camera_options options;
    options.serial_number = "SVCLOSS4";
    options.width = 160;
    options.height = 120;
    options.frame_interval = 5ms;
    emulated_bus().add_camera(options);
    const size_t payload = usb_camera::payload_size({options.width, options.height, options.pixel_format});
    ASSERT_NO_FATAL_FAILURE(start_service());
    ASSERT_EQ(init(), GC_ERR_SUCCESS);
    streaming_camera opened;
    ASSERT_NO_FATAL_FAILURE(open_streaming(options.serial_number, payload, opened));
    EVENT_HANDLE error_event = nullptr;
    ASSERT_EQ(register_event(opened.device, EVENT_ERROR, &error_event), GC_ERR_SUCCESS) << last_error_text();
    ASSERT_NO_FATAL_FAILURE(receive_frames(opened, 3));

    service->signal(SIGKILL);
    ASSERT_TRUE(service->wait_exit().has_value());

    // The device's error event: the service lost, and what to do.
    std::array<char, 260> record{};
    size_t size = record.size();
    EXPECT_EQ(event_data(error_event, record.data(), &size, 30000), GC_ERR_SUCCESS) << "no error event";
    int32_t code = 0;
    std::memcpy(&code, record.data(), sizeof code);
    const std::string text(record.data() + sizeof code);
    EXPECT_EQ(code, GC_ERR_IO);
    EXPECT_NE(text.find("Connection to the service orv-gentl-u3v-service lost"), std::string::npos) << text;
    EXPECT_NE(text.find(opened.id), std::string::npos) << text;
    EXPECT_NE(text.find("systemctl start orv-gentl-u3v-service"), std::string::npos) << text;
    EXPECT_NE(text.find("TLClose, TLOpen and reopen the camera"), std::string::npos) << text;

    // The acquisition has ended.
    EXPECT_FALSE(grabbing(opened.stream));

    // While this process still holds its handles, its acquisition not
    // stopped by the consumer, a restarted service streams the camera to
    // another process.
    ASSERT_NO_FATAL_FAILURE(start_service());
    std::string output;
    int status = -1;
    for (int attempt = 0; attempt < 3 && status != 0; ++attempt) {
        service_test::program_run consumer({ORV_GENTL_CONSUMER, "--cti", ORV_GENTL_TEST_CTI, "--frames", "2",
                                            "--device", opened.id, "--timeout-ms", "20000"});
        ASSERT_TRUE(consumer.started());
        status = consumer.wait_exit(60s).value_or(-1);
        output = consumer.output();
    }
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("received 2 of 2 frames"), std::string::npos) << output;

    // The stop says the camera was not told.
    EXPECT_EQ(stop(opened.stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_IO);
    EXPECT_NE(last_error_text().find("could not be told to stop its acquisition: the connection to the service "
                                     "orv-gentl-u3v-service ended"),
              std::string::npos)
        << last_error_text();

    // The consumer that reopens gets the camera back.
    close_streaming(opened);
    streaming_camera reopened;
    ASSERT_NO_FATAL_FAILURE(open_streaming(options.serial_number, payload, reopened));
    ASSERT_NO_FATAL_FAILURE(receive_frames(reopened, 3));
    EXPECT_EQ(stop(reopened.stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS) << last_error_text();
    close_streaming(reopened);
    EXPECT_EQ(close_library(), GC_ERR_SUCCESS);
}

// A consumer that polls the device list of an interface whose service is
// gone fails every call; the producer's log gets the failure at most once a
// second, each line counting those passed over before it.
constexpr const char* debug_level_variable = "ORV_GENTL_U3V_DEBUG";
// Before main, so before any thread: made here (empty, as good as unset),
// only overwritten later. A value the run was given is kept.
[[maybe_unused]] const bool debug_level_made_before_main = ::setenv(debug_level_variable, "", 0) == 0;

TEST_F(service_loss, a_consumer_polling_the_device_list_of_a_lost_service_logs_the_failure_rate_limited)
{
    usb_camera::camera_options options;
    options.serial_number = "SVCLOSS6";
    emulated_bus().add_camera(options);
    ASSERT_NO_FATAL_FAILURE(start_service());
    // At level error and above, onto standard output (the default), which
    // this test reads: the log file's writes are buffered until the process ends.
    // Overwritten, never added or removed: the variable exists from before
    // main (below the fixture), so the environment's table is not moved
    // under the threads that read it meanwhile (the emulation's among them).
    ::setenv(debug_level_variable, "2", 1);
    const GC_ERROR initialised = init();
    ::setenv(debug_level_variable, "", 1);
    ASSERT_EQ(initialised, GC_ERR_SUCCESS);
    TL_HANDLE system = nullptr;
    ASSERT_EQ(open_system(&system), GC_ERR_SUCCESS) << last_error_text();
    std::string id;
    IF_HANDLE iface = find_camera(system, options.serial_number, id);
    ASSERT_NE(iface, nullptr) << service->standard_output();

    service->signal(SIGKILL);
    ASSERT_TRUE(service->wait_exit().has_value());
    testing::internal::CaptureStdout();
    constexpr int polls = 300;
    const auto started = std::chrono::steady_clock::now();
    const auto poll = [&] {
        bool8_t changed = 0;
        EXPECT_NE(update_devices(iface, &changed, 0), GC_ERR_SUCCESS);
    };
    for (int round = 0; round < polls; ++round)
        poll();
    // After the limit's second the next failure is logged with the count of
    // every one passed over before it.
    std::this_thread::sleep_for(1100ms);
    poll();
    const auto seconds_taken =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
    std::istringstream log(testing::internal::GetCapturedStdout());
    EXPECT_EQ(close_interface(iface), GC_ERR_SUCCESS);
    EXPECT_EQ(close_system(system), GC_ERR_SUCCESS);
    ASSERT_EQ(close_library(), GC_ERR_SUCCESS);

    const std::regex passed_over(R"(\((\d+) more not logged before\))");
    int lines = 0;
    int counted = 0;
    std::string last;
    for (std::string line; std::getline(log, line);) {
        if (line.find("EnumDevices: failed to list the devices") == std::string::npos)
            continue;
        ++lines;
        last = line;
        if (std::smatch match; std::regex_search(line, match, passed_over))
            counted += std::stoi(match[1]);
    }
    EXPECT_GE(lines, 2);
    EXPECT_LE(lines, seconds_taken + 2);
    EXPECT_EQ(lines + counted, polls + 1);
    EXPECT_TRUE(std::regex_search(last, passed_over)) << last;
}

TEST_F(service_loss, calls_that_wait_on_a_frozen_service_end_with_a_timeout_naming_it)
{
    usb_camera::camera_options options;
    options.serial_number = "SVCLOSS5";
    options.width = 160;
    options.height = 120;
    options.frame_interval = 5ms;
    emulated_bus().add_camera(options);
    const size_t payload = usb_camera::payload_size({options.width, options.height, options.pixel_format});
    ASSERT_NO_FATAL_FAILURE(start_service());
    ASSERT_EQ(init(), GC_ERR_SUCCESS);
    streaming_camera opened;
    ASSERT_NO_FATAL_FAILURE(open_streaming(options.serial_number, payload, opened));
    ASSERT_NO_FATAL_FAILURE(receive_frames(opened, 2));

    // Frozen far longer than the producer waits for a reply; thawed in any
    // case, so that a producer that waits without bound answers late
    // instead of hanging the test.
    service->signal(SIGSTOP);
    // Not frozen yet when kill returns: a call sent now could still be served.
    const bool frozen = service->wait_stopped();
    if (!frozen)
        service->signal(SIGCONT);
    ASSERT_TRUE(frozen) << service->output_report();
    std::promise<void> done;
    std::jthread thaw([this, finished = done.get_future()]() mutable {
        (void)finished.wait_for(150s);
        service->signal(SIGCONT);
    });

    struct answer {
        GC_ERROR code = GC_ERR_SUCCESS;
        std::string text;
    };
    const auto answered = [this](GC_ERROR code) { return answer{code, last_error_text()}; };
    struct waiting_call {
        const char* name;
        std::future<answer> result;
    };
    std::vector<waiting_call> calls;
    calls.push_back({"DSStopAcquisition", std::async(std::launch::async, [&] {
                         return answered(stop(opened.stream, ACQ_STOP_FLAGS_DEFAULT));
                     })});
    calls.push_back({"GCReadPort", std::async(std::launch::async, [&] {
                         uint32_t width = 0;
                         return answered(read_camera_u32(opened.remote, usb_camera::u3v::feature::width, width));
                     })});
    calls.push_back({"IFUpdateDeviceList", std::async(std::launch::async, [&] {
                         bool8_t changed = 0;
                         return answered(update_devices(opened.iface, &changed, 1000));
                     })});
    calls.push_back({"TLUpdateInterfaceList", std::async(std::launch::async, [&] {
                         bool8_t changed = 0;
                         return answered(update_interfaces(opened.system, &changed, 1000));
                     })});
    for (waiting_call& call : calls) {
        SCOPED_TRACE(call.name);
        const answer result = call.result.get();
        EXPECT_EQ(result.code, GC_ERR_TIMEOUT) << result.text;
        EXPECT_NE(result.text.find("The service orv-gentl-u3v-service did not answer within 25 s"),
                  std::string::npos)
            << result.text;
    }
    done.set_value();
    thaw.join();

    // Thawed, the service serves the camera again.
    EXPECT_FALSE(grabbing(opened.stream));
    uint32_t width = 0;
    EXPECT_EQ(read_camera_u32(opened.remote, usb_camera::u3v::feature::width, width), GC_ERR_SUCCESS)
        << last_error_text();
    EXPECT_EQ(width, options.width);
    ASSERT_NO_FATAL_FAILURE(receive_frames(opened, 2));
    EXPECT_EQ(stop(opened.stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS) << last_error_text();
    close_streaming(opened);
    EXPECT_EQ(close_library(), GC_ERR_SUCCESS);
}

// A frozen service's socket still takes a new connection, which nothing
// answers: TLOpen says that the service runs but does not respond, not that
// it may not run; thawed, the service is opened as before.
TEST_F(service_loss, tl_open_against_a_frozen_service_says_it_runs_but_does_not_respond)
{
    ASSERT_NO_FATAL_FAILURE(start_service());
    ASSERT_EQ(init(), GC_ERR_SUCCESS);
    service->signal(SIGSTOP);
    const bool frozen = service->wait_stopped();
    if (!frozen)
        service->signal(SIGCONT);
    ASSERT_TRUE(frozen) << service->output_report();
    TL_HANDLE system = nullptr;
    const GC_ERROR code = open_system(&system);
    const std::string text = last_error_text();
    service->signal(SIGCONT);
    EXPECT_EQ(code, GC_ERR_ACCESS_DENIED) << text;
    EXPECT_NE(text.find("the service accepted the connection but did not answer in time, so it runs but does not "
                        "respond"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("(systemctl restart orv-gentl-u3v-service)"), std::string::npos) << text;
    EXPECT_EQ(text.find("Is the service running?"), std::string::npos) << text;

    ASSERT_EQ(open_system(&system), GC_ERR_SUCCESS) << last_error_text();
    EXPECT_EQ(close_system(system), GC_ERR_SUCCESS) << last_error_text();
    EXPECT_EQ(close_library(), GC_ERR_SUCCESS);
}

} // namespace

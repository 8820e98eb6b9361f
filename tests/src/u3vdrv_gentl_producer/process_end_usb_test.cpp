// A consumer process that ends without GCCloseLib while its threads are
// inside the producer (waiting for buffers without a time limit, reading
// registers, stopping and starting the acquisition, updating the device
// list), beside the real service and an emulated camera: the process ends
// at once with the status it chose, whether main returns (also while a
// worker's GCCloseLib runs) or a worker thread calls exit; and a consumer whose own clean-up at exit stops and closes
// everything after the producer's static objects are gone succeeds in it,
// also with its threads still calling and with its camera lost before.
#include "cti_stream_fixture.h"
#include "support/service_process/program_run.h"
#include "support/service_process/service_process.h"
#include "usb_camera/camera.h"
#include "usb_camera/emulated_bus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace std::chrono_literals;
using usb_camera::testing::emulated_bus;

class process_end : public gentl_test::cti_stream_fixture {};

TEST_F(process_end, a_consumer_that_exits_without_gc_close_lib_while_its_threads_are_inside_ends_cleanly)
{
    usb_camera::camera_options options;
    options.serial_number = "BUSYEXIT";
    options.width = 160;
    options.height = 120;
    options.frame_interval = 5ms;
    usb_camera::camera& camera = emulated_bus().add_camera(options);
    // The consumers leave what they hold to the end of their process on
    // purpose: under the sanitizers only their memory errors count, not that.
    if (const char* asan = std::getenv("ASAN_OPTIONS"))
        ::setenv("ASAN_OPTIONS", (std::string(asan) + ":detect_leaks=0").c_str(), 1);
    service.emplace(sandbox, service_test::service_options{{"--log-level", "2"}});
    ASSERT_TRUE(service->wait_listening()) << service->standard_output();

    // Each way of ending, several times: the threads are at other places each time.
    for (const char* mode : {"cleanup", "main", "thread", "closing", "busy-cleanup", "cleanup", "main", "thread",
                             "closing", "busy-cleanup", "main", "thread", "closing"}) {
        SCOPED_TRACE(mode);
        service_test::program_run consumer({ORV_BUSY_EXIT_CONSUMER, ORV_GENTL_TEST_CTI, options.serial_number, mode});
        ASSERT_TRUE(consumer.started());
        const std::optional<int> status = consumer.wait_exit(60s);
        ASSERT_TRUE(status.has_value()) << "the consumer did not end:\n" << consumer.output();
        EXPECT_EQ(*status, 0) << consumer.output();
        EXPECT_NE(consumer.output().find("leaving"), std::string::npos) << consumer.output();
        if (std::string_view(mode) == "cleanup") {
            // Every step of the late clean-up succeeds, as it would before the process's end.
            EXPECT_NE(consumer.output().find("cleaned up: stop 0, stream close 0, device close 0, library close 0"),
                      std::string::npos)
                << consumer.output();
        } else if (std::string_view(mode) == "closing") {
            // The close that main left running finishes, and succeeds.
            EXPECT_NE(consumer.output().find("closed: 0"), std::string::npos) << consumer.output();
        } else if (std::string_view(mode) == "busy-cleanup") {
            // The threads' own stop may come first; the closes all succeed.
            EXPECT_NE(consumer.output().find(", stream close 0, device close 0, library close 0"), std::string::npos)
                << consumer.output();
        }
    }

    // A camera lost before the consumer's late clean-up: its stop may fail,
    // its closes succeed, and the process ends cleanly.
    {
        service_test::program_run consumer(
            {ORV_BUSY_EXIT_CONSUMER, ORV_GENTL_TEST_CTI, options.serial_number, "lost-cleanup"});
        ASSERT_TRUE(consumer.started());
        ASSERT_TRUE(consumer.wait_for_output("streaming", 30s)) << consumer.output();
        emulated_bus().unplug(camera);
        const std::optional<int> status = consumer.wait_exit(60s);
        ASSERT_TRUE(status.has_value()) << "the consumer did not end:\n" << consumer.output();
        EXPECT_EQ(*status, 0) << consumer.output();
        EXPECT_NE(consumer.output().find(", stream close 0, device close 0, library close 0"), std::string::npos)
            << consumer.output();
        EXPECT_TRUE(emulated_bus().replug(camera));
    }
    EXPECT_EQ(::kill(service->pid(), 0), 0) << "the service is gone:\n" << service->standard_error();
}

} // namespace

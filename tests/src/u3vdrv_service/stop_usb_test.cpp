// SIGTERM while a client's call is inside a camera access that gets no
// answer: the real service stops within 2 s with its settings written,
// instead of waiting out the access (up to 10 s, the longest a client may
// ask for). The camera either never acknowledges the read, or acknowledges
// it only as pending and then keeps silent.
#include "service_usb_fixture.h"

#include "gds_helper/temp_folder.h"
#include "usb_camera/camera.h"
#include "usb_camera/u3v_protocol.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>

namespace {

using namespace service_usb_test;
using namespace std::chrono_literals;

// use_timeout | no_response_time_limit: the read waits the client's whole timeout.
constexpr std::uint32_t wait_the_whole_timeout = 0x2 | 0x4;
// The longest camera access a client may ask for.
constexpr std::uint64_t longest_access_ms = 10'000;

class service_stop_usb_test : public interface_object_usb_test {
protected:
    // Opens the camera `serial`, makes it answer commands as `fault` says,
    // starts a read of it on another thread and, once the camera got the
    // read's command, a second client's read (which waits for its turn behind
    // the first), then stops the service with SIGTERM.
    void stop_during_unanswered_read(const std::string& serial, const usb_camera::ack_fault& fault)
    {
        // A camera that may take as long as a client may wait; whatever
        // fails, the next test's service finds it gone.
        camera_for_one_test added(
            {.serial_number = serial, .maximum_device_response_time_ms = static_cast<std::uint32_t>(longest_access_ms)});
        usb_camera::camera& cam = added.camera();
        const auto [id, device] = open_listed(open_interface(), serial, 2);
        ASSERT_NE(device, 0u);

        // The first read also fetches the camera's description: the read
        // that finds the camera silent is the client's own register read.
        const auto read_register = [](service_test::service_client& client, std::uint64_t opened_device) {
            return client.call_as<bytes_result>(opened_device, "read_mem",
                                                std::uint64_t{usb_camera::u3v::abrm::gencp_version},
                                                std::uint64_t{4}, wait_the_whole_timeout, longest_access_ms);
        };
        const auto answered = read_register(*client_, device);
        ASSERT_TRUE(answered.has_value() && answered->has_value()) << program_->standard_output();

        service_test::service_client other(sandbox_);
        ASSERT_TRUE(other.connected());
        const std::uint64_t other_device = open_device_as(other, id, 1);
        ASSERT_NE(other_device, 0U);
        cam.set_standing_ack_fault(fault);
        const std::uint64_t commands_before = cam.commands_received();
        std::jthread reader([&] { (void)read_register(*client_, device); });
        const auto reached_by = std::chrono::steady_clock::now() + 15s;
        while (cam.commands_received() == commands_before && std::chrono::steady_clock::now() < reached_by)
            std::this_thread::sleep_for(5ms);
        ASSERT_GT(cam.commands_received(), commands_before) << program_->standard_output();
        std::jthread waiting_reader([&] { (void)read_register(other, other_device); });

        const auto stopping = std::chrono::steady_clock::now();
        program_->signal(SIGTERM);
        const auto status = program_->wait_exit(2s);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                stopping);
        std::printf("stopped %lld ms after SIGTERM\n", static_cast<long long>(took.count()));
        ASSERT_TRUE(status.has_value()) << "no stop within 2 s\n" << program_->output_report();
        EXPECT_EQ(*status, 0) << program_->output_report();
        reader.join();
        waiting_reader.join();

        // The sandbox starts without a settings file: the stop wrote this one.
        ASSERT_TRUE(std::filesystem::exists(sandbox_.settings_file())) << program_->output_report();
        const std::string text = temp_folder::read(sandbox_.settings_file());
        EXPECT_TRUE(nlohmann::json::parse(text, nullptr, false).is_object()) << text;
        program_.reset();
        client_.reset();
    }
};

TEST_F(service_stop_usb_test, sigterm_during_a_read_the_camera_never_acknowledges_stops_within_2_s)
{
    stop_during_unanswered_read("STOP-SILENT", {.drop = true});
}

TEST_F(service_stop_usb_test, sigterm_during_a_read_the_camera_keeps_pending_stops_within_2_s)
{
    stop_during_unanswered_read("STOP-PENDING", {.delay = 60s, .pending_ack = 30s});
}

} // namespace

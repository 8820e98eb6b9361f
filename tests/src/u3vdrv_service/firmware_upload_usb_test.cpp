// Firmware uploads through the real service's interface object to an
// emulated camera with a register-level flash: the package is written and
// checked by the camera's CRC registers, progress is polled and announced,
// and the refusals leave records that never block a later upload.
#include "service_usb_fixture.h"

#include "support/service_process/service_client.h"
#include "support/service_process/service_process.h"

#include "firmware_camera/flash_package.h"
#include "flash_model/nor_flash.h"
#include "gds_service/rpc/genicam_error_registration.h"
#include "gds_shared/gds_ipc_interface/device_info.h"
#include "gds_shared/gds_ipc_interface/service_records.h"
#include "usb_camera/testbed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

namespace {

using service_usb_test::device_list;
using service_usb_test::emulated_bus;
using service_usb_test::handle_result;
using service_usb_test::interface_list;
using progress_result = std::expected<gds_ipc_interface::firmware_update_progress, std::error_code>;
using state_result = std::expected<std::uint32_t, std::error_code>;
using message_list = std::vector<gds_ipc_interface::device_event_entry>;

constexpr std::uint64_t progress_event = 0x42EF8AEFF8659BB8;
constexpr std::uint32_t image_offset = 0x10000;

// One flash group for the emulated camera's product id (1), and for 12.
std::vector<std::uint8_t> flash_package(const std::vector<std::uint8_t>& image)
{
    return firmware_camera::flash_package(image, {.product_ids = {1, 12}, .image_offset = image_offset});
}

std::vector<std::uint8_t> image_of(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 13 + 7);
    return bytes;
}


class firmware_upload_usb_test : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        gds_service::rpc::register_genicam_error_category();
        // An upload sends a hundred commands or more; a generous response
        // time keeps a loaded test machine from failing one of them.
        usb_camera::camera_options options;
        options.maximum_device_response_time_ms = 2000;
        camera_ = &emulated_bus().add_camera(options);
    }
    void SetUp() override
    {
        flash_ = std::make_shared<flash_model::nor_flash>();
        camera_->attach_flash(flash_);
        program_.emplace(sandbox_, service_test::service_options{{"--log-level", "2"}});
        ASSERT_TRUE(program_->wait_listening()) << program_->standard_output();
        client_.emplace(sandbox_);
        ASSERT_TRUE(client_->connected()) << client_->connect_error().message();
        const auto system = client_->create_service_instance();
        ASSERT_TRUE(system.has_value());
        system_ = *system;

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        std::string adapter;
        while (adapter.empty() && std::chrono::steady_clock::now() < deadline) {
            const auto interfaces = client_->call_as<interface_list>(system_, "enum_interfaces");
            if (interfaces && !interfaces->empty())
                adapter = interfaces->front().id;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_FALSE(adapter.empty()) << program_->standard_output();
        const auto opened = client_->call_as<handle_result>(system_, "open_interface", std::string_view(adapter));
        ASSERT_TRUE(opened.has_value() && opened->has_value());
        interface_ = **opened;

        device_list listed;
        while (listed.empty() && std::chrono::steady_clock::now() < deadline) {
            listed = client_->call_as<device_list>(interface_, "enum_devices").value_or(device_list{});
            if (listed.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_EQ(listed.size(), 1u) << program_->standard_output();
        device_id_ = listed.front().id;
    }
    void TearDown() override
    {
        client_.reset();
        if (program_) {
            program_->signal(SIGTERM);
            EXPECT_EQ(program_->wait_exit(), 0) << program_->output_report();
        }
    }

    std::error_code upload(std::span<const std::uint8_t> package, std::string_view override_id = "",
                           std::uint32_t flags = 0, std::string_view device = {})
    {
        const auto bytes = std::as_bytes(package);
        const auto reply = client_->call_as<std::error_code>(
            interface_, "firmware_package_upload", device.empty() ? std::string_view(device_id_) : device, bytes,
            override_id, flags);
        EXPECT_TRUE(reply.has_value());
        return reply.value_or(std::make_error_code(std::errc::io_error));
    }
    std::uint32_t state()
    {
        const auto reply = client_->call_as<state_result>(interface_, "firmware_package_upload_state_info",
                                                          std::string_view(device_id_));
        EXPECT_TRUE(reply.has_value() && reply->has_value());
        return reply && *reply ? **reply : 0xFFFFFFFF;
    }
    progress_result progress()
    {
        const auto reply = client_->call_as<progress_result>(interface_, "firmware_package_upload_progress",
                                                             std::string_view(device_id_));
        EXPECT_TRUE(reply.has_value());
        return reply ? *reply : progress_result(std::unexpected(reply.error()));
    }
    // The final state once the upload ended (bounded); 1 when it did not.
    std::uint32_t wait_until_ended()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::uint32_t now = state();
        while (now == 1 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            now = state();
        }
        return now;
    }
    std::size_t progress_messages()
    {
        const auto messages = client_->call_as<message_list>(interface_, "get_event_messages");
        EXPECT_TRUE(messages.has_value());
        return messages ? static_cast<std::size_t>(std::count_if(messages->begin(), messages->end(), [](const auto& m) {
            return m.event_id == progress_event;
        }))
                        : 0;
    }

    static inline usb_camera::camera* camera_ = nullptr;
    std::shared_ptr<flash_model::nor_flash> flash_;
    service_test::service_sandbox sandbox_;
    std::optional<service_test::service_process> program_;
    std::optional<service_test::service_client> client_;
    std::uint64_t system_ = 0;
    std::uint64_t interface_ = 0;
    std::string device_id_;
};

TEST_F(firmware_upload_usb_test, a_package_is_written_to_the_flash_and_its_progress_reaches_100)
{
    EXPECT_EQ(state(), 0u);
    EXPECT_EQ(progress().error(), std::errc::invalid_argument);

    const auto image = image_of(70000);
    const std::error_code accepted = upload(flash_package(image));
    ASSERT_FALSE(accepted) << accepted.message() << "\n" << program_->standard_output();
    ASSERT_EQ(wait_until_ended(), 2u) << progress().value_or(gds_ipc_interface::firmware_update_progress{}).message << program_->standard_output();
    const auto done = progress();
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->progress_percent, 100u);
    EXPECT_EQ(done->message, "Success");
    EXPECT_GE(progress_messages(), 2u);

    const auto flash = flash_->contents();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin() + image_offset));
    EXPECT_FALSE(flash_->unlocked());
    // The upload gave the camera back: a client may take it again.
    const auto opened = client_->call_as<handle_result>(interface_, "open_device", std::string_view(device_id_),
                                                         std::uint32_t{3});
    ASSERT_TRUE(opened.has_value() && opened->has_value());
}

TEST_F(firmware_upload_usb_test, a_dry_run_writes_nothing_to_the_camera)
{
    ASSERT_FALSE(upload(flash_package(image_of(4096)), "", 1));
    // The camera's CRC check then sees the image missing: the run ends as a
    // failed write would, which is what a dry run is for.
    EXPECT_EQ(wait_until_ended(), 6u);
    EXPECT_EQ(progress().value_or(gds_ipc_interface::firmware_update_progress{}).message.rfind(
                  "Failed to upload firmware due to CRC error", 0),
              0u)
        << progress().value_or(gds_ipc_interface::firmware_update_progress{}).message;
    EXPECT_EQ(flash_->writes_taken(), 0u);
    EXPECT_TRUE(flash_->erased_blocks().empty());
    const auto flash = flash_->contents();
    EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](std::uint8_t b) { return b == 0xFF; }));
}

TEST_F(firmware_upload_usb_test, a_package_that_cannot_be_read_ends_in_state_4_at_once)
{
    const std::vector<std::uint8_t> junk{'n', 'o', 't', ' ', 'a', ' ', 'z', 'i', 'p'};
    EXPECT_EQ(upload(junk), std::errc::invalid_argument);
    EXPECT_EQ(state(), 4u);
    const auto failed = progress();
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->progress_percent, 100u);
    EXPECT_EQ(failed->message, "Failed to parse package_data (len=9)");
    EXPECT_EQ(flash_->writes_taken(), 0u);

    // The ended record never blocks the next upload.
    const std::error_code next = upload(flash_package(image_of(1000)));
    ASSERT_FALSE(next) << next.message() << "\n" << program_->standard_output();
    EXPECT_EQ(wait_until_ended(), 2u);
}

TEST_F(firmware_upload_usb_test, override_texts_and_unknown_devices_are_refused_without_a_record)
{
    const std::vector<std::uint8_t> junk{1, 2, 3};
    struct refusal {
        std::string_view override_id;
        std::string_view device;
    };
    for (const refusal& r : {refusal{"abc", {}}, refusal{"70000", {}}, refusal{"-1", {}},
                             refusal{"", "no such device"}}) {
        SCOPED_TRACE(std::string(r.override_id) + "/" + std::string(r.device));
        EXPECT_EQ(upload(junk, r.override_id, 0, r.device), std::errc::invalid_argument);
        EXPECT_EQ(state(), 0u);
    }
    // A number followed by letters, or after blanks, is that number: the
    // package's entry for product 12 is used instead of the camera's own.
    for (const std::string_view override_id : {" 12", "12abc"}) {
        SCOPED_TRACE(override_id);
        ASSERT_FALSE(upload(flash_package(image_of(512)), override_id));
        EXPECT_EQ(wait_until_ended(), 2u) << progress().value_or(gds_ipc_interface::firmware_update_progress{}).message;
    }
    // A product the package does not know.
    ASSERT_EQ(upload(flash_package(image_of(512)), "13"), std::errc::invalid_argument);
    EXPECT_EQ(state(), 5u);
    EXPECT_EQ(program_->standard_output().find("terminate"), std::string::npos);
}

TEST_F(firmware_upload_usb_test, a_second_upload_while_one_runs_is_refused_with_16)
{
    // An image that fills the rest of the flash takes a few hundred commands:
    // the first upload still runs when the second call, a single command,
    // arrives.
    const auto first_image = image_of(0x30000);
    const std::error_code first = upload(flash_package(first_image));
    ASSERT_FALSE(first) << first.message() << "\n" << program_->standard_output();
    EXPECT_EQ(upload(flash_package(image_of(100))), std::errc::device_or_resource_busy);
    EXPECT_EQ(state(), 1u);
    EXPECT_EQ(wait_until_ended(), 2u) << progress().value_or(gds_ipc_interface::firmware_update_progress{}).message;

    // Once it has ended, the next upload replaces its record.
    auto image = image_of(3000);
    std::reverse(image.begin(), image.end());
    const std::error_code next = upload(flash_package(image));
    ASSERT_FALSE(next) << next.message() << "\n" << program_->standard_output();
    ASSERT_EQ(wait_until_ended(), 2u) << progress().value_or(gds_ipc_interface::firmware_update_progress{}).message;
    const auto flash = flash_->contents();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin() + image_offset));
}

TEST_F(firmware_upload_usb_test, a_camera_another_client_holds_is_not_flashed)
{
    const auto opened = client_->call_as<handle_result>(interface_, "open_device", std::string_view(device_id_),
                                                         std::uint32_t{1});
    ASSERT_TRUE(opened.has_value() && opened->has_value());
    EXPECT_EQ(upload(flash_package(image_of(512))), std::errc::permission_denied);
    EXPECT_EQ(state(), 3u); // ended, so it does not block the next upload
    EXPECT_EQ(flash_->writes_taken(), 0u);

    ASSERT_FALSE(client_->close(**opened));
    // The device object goes on the service's side once the handle is released.
    std::error_code result = std::make_error_code(std::errc::permission_denied);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (result == std::errc::permission_denied && std::chrono::steady_clock::now() < deadline) {
        result = upload(flash_package(image_of(512)));
        if (result)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(result) << result.message();
    EXPECT_EQ(wait_until_ended(), 2u);
}

TEST_F(firmware_upload_usb_test, closing_the_interface_during_an_upload_keeps_the_service_running)
{
    // A long upload (the rest of the flash) is still running when the handle goes.
    ASSERT_FALSE(upload(flash_package(image_of(0x30000))));
    ASSERT_FALSE(client_->close(interface_));
    // The service still answers, and its shutdown (checked in TearDown) is clean.
    const auto interfaces = client_->call_as<interface_list>(system_, "enum_interfaces");
    ASSERT_TRUE(interfaces.has_value());
    EXPECT_FALSE(interfaces->empty());
}

// A client that leaves while its upload runs: the upload goes on without it
// (the camera is not left half flashed), but the objects the client leaves
// go at once, so the service's thread that ends connections (which also
// takes every new client) never waits for the flash; and SIGTERM then ends
// the upload at once, instead of waiting for it.
TEST_F(firmware_upload_usb_test, a_client_that_leaves_during_an_upload_holds_up_neither_other_clients_nor_the_stop)
{
    using namespace std::chrono_literals;
    // Every acknowledge 20 ms late: the upload takes seconds.
    camera_->set_standing_ack_fault(usb_camera::ack_fault{.delay = 20ms});
    const std::unique_ptr<usb_camera::camera, void (*)(usb_camera::camera*)> answer_promptly(
        camera_, [](usb_camera::camera* cam) { cam->set_standing_ack_fault(std::nullopt); });
    ASSERT_FALSE(upload(flash_package(image_of(0x30000))));
    client_.reset();

    const auto served_in = service_usb_test::time_to_serve_a_new_client(sandbox_);
    ASSERT_TRUE(served_in.has_value()) << program_->standard_output();
    // Unloaded some milliseconds; before, the new client was not served at
    // all (its announce went unanswered for the whole upload).
    EXPECT_LT(*served_in, 2s) << "a new client waited for the upload of a client that left";

    // The upload still runs without its client.
    const std::uint64_t writes = flash_->writes_taken();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (flash_->writes_taken() == writes && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_GT(flash_->writes_taken(), writes) << program_->standard_output();

    service_usb_test::expect_stop_within(program_, 2s);
}

} // namespace

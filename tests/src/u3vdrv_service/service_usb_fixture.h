// The real service among emulated cameras, for the tests of its remote
// objects: one emulated bus per test program (made before any libusb context
// and before the service starts), a fresh service and client per test, the
// first interface listed, and a second client of the same service.
#pragma once

#include "support/service_process/service_client.h"
#include "support/service_process/service_process.h"

#include "gds_service/rpc/genicam_error_registration.h"
#include "gds_shared/gds_ipc_interface/device_info.h"
#include "gds_shared/gds_ipc_interface/service_records.h"
#include "usb_camera/testbed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace service_usb_test {

using device_list = std::vector<gds_ipc_interface::device_info>;
using interface_list = std::vector<gds_ipc_interface::interface_info>;
using handle_result = std::expected<std::uint64_t, std::error_code>;
using bytes_result = std::expected<std::vector<std::byte>, std::error_code>;
using count_result = std::expected<std::uint64_t, std::error_code>;

inline usb_camera::testbed& emulated_bus()
{
    // Before any libusb context of this process and before the service starts.
    static auto made = usb_camera::testbed::create();
    if (!made) {
        ADD_FAILURE() << "no emulated USB bus: " << made.error();
        std::abort();
    }
    return **made;
}

class interface_object_usb_test : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The producer registers these categories too, so their codes arrive as themselves.
        gds_service::rpc::register_genicam_error_category();
        emulated_bus().add_camera({});
    }
    void SetUp() override
    {
        program_.emplace(sandbox_, service_test::service_options{{"--log-level", "2"}});
        ASSERT_TRUE(program_->wait_listening()) << program_->standard_output();
        client_.emplace(sandbox_);
        ASSERT_TRUE(client_->connected()) << client_->connect_error().message();
        const auto system = client_->create_service_instance();
        ASSERT_TRUE(system.has_value());
        system_ = *system;

        // Discovery runs on its own thread: the first pass may still be under way.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto interfaces = client_->call_as<interface_list>(system_, "enum_interfaces");
            if (interfaces && !interfaces->empty()) {
                adapter_id_ = interfaces->front().id;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_FALSE(adapter_id_.empty()) << program_->standard_output();
    }
    void TearDown() override
    {
        client_.reset();
        if (program_) {
            program_->signal(SIGTERM);
            EXPECT_EQ(program_->wait_exit(), 0);
        }
    }

    std::uint64_t open_interface()
    {
        const auto opened = client_->call_as<handle_result>(system_, "open_interface", std::string_view(adapter_id_));
        EXPECT_TRUE(opened.has_value() && opened->has_value()) << program_->standard_output();
        return opened && *opened ? **opened : 0;
    }

    // The bus's devices once discovery listed `count` of them (bounded).
    device_list devices(std::uint64_t interface, std::size_t count)
    {
        device_list listed;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (listed.size() != count && std::chrono::steady_clock::now() < deadline) {
            listed = client_->call_as<device_list>(interface, "enum_devices").value_or(device_list{});
            if (listed.size() != count)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return listed;
    }

    bytes_result read(std::uint64_t interface, std::uint64_t address, std::uint64_t length)
    {
        auto reply = client_->call_as<bytes_result>(interface, "genicam_read_mem", address, length, std::uint32_t{0},
                                                    std::uint64_t{0});
        EXPECT_TRUE(reply.has_value());
        return reply ? *reply : bytes_result(std::unexpected(reply.error()));
    }
    count_result write(std::uint64_t interface, std::uint64_t address, std::vector<std::byte> data)
    {
        auto reply = client_->call_as<count_result>(interface, "genicam_write_mem", address,
                                                    std::span<const std::byte>(data), std::uint32_t{0},
                                                    std::uint64_t{0});
        EXPECT_TRUE(reply.has_value());
        return reply ? *reply : count_result(std::unexpected(reply.error()));
    }

    service_test::service_sandbox sandbox_;
    std::optional<service_test::service_process> program_;
    std::optional<service_test::service_client> client_;
    std::uint64_t system_ = 0;
    std::string adapter_id_;
};


// A second client of the same service, with its own interface object.
struct second_client {
    explicit second_client(const service_test::service_sandbox& sandbox) : client(sandbox) {}
    service_test::service_client client;
    std::uint64_t interface = 0;
};

} // namespace service_usb_test

// The real service among emulated cameras, for the tests of its remote
// objects: one emulated bus per test program (made before any libusb context
// and before the service starts), a fresh service and client per test, the
// first interface listed, and a second client of the same service.
#pragma once

#include "support/service_process/property_block_mapping.h"
#include "support/service_process/service_client.h"
#include "support/service_process/service_process.h"

#include "gds_service/device_property_block.h"
#include "gds_service/rpc/genicam_error_registration.h"
#include "gds_shared/gds_ipc_interface/device_info.h"
#include "gds_shared/gds_ipc_interface/service_records.h"
#include "genicam_parser/idevice_port.h"
#include "ipc_rpc/shared_memory_region.h"
#include "usb_camera/camera.h"
#include "usb_camera/camera_options.h"
#include "usb_camera/emulated_bus.h"
#include "usb_camera/testbed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace service_usb_test {

using device_list = std::vector<gds_ipc_interface::device_info>;
using interface_list = std::vector<gds_ipc_interface::interface_info>;
using handle_result = std::expected<std::uint64_t, std::error_code>;
using bytes_result = std::expected<std::vector<std::byte>, std::error_code>;
using count_result = std::expected<std::uint64_t, std::error_code>;

using usb_camera::testing::emulated_bus;

class interface_object_usb_test : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The producer registers these categories too, so their codes arrive as themselves.
        gds_service::rpc::register_genicam_error_category();
        emulated_bus().add_camera({});
    }
    void SetUp() override { start_service(service_test::service_options{{"--log-level", "2"}}); }
    /// The service started with `options`, this test's client connected to
    /// it with a system of its own and the adapter found (ends the service
    /// running before).
    void start_service(service_test::service_options options)
    {
        client_.reset();
        if (program_) {
            program_->signal(SIGTERM);
            EXPECT_EQ(program_->wait_exit(), 0) << program_->output_report();
            program_.reset();
        }
        program_.emplace(sandbox_, std::move(options));
        ASSERT_TRUE(program_->wait_listening()) << program_->standard_output();
        client_.emplace(sandbox_);
        ASSERT_TRUE(client_->connected()) << client_->connect_error().message();
        const auto system = client_->create_service_instance();
        ASSERT_TRUE(system.has_value());
        system_ = *system;

        // Discovery runs on its own thread: the first pass may still be under way.
        adapter_id_.clear();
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
            EXPECT_EQ(program_->wait_exit(), 0) << program_->output_report();
        }
    }

    std::uint64_t open_interface()
    {
        const auto opened = client_->call_as<handle_result>(system_, "open_interface", std::string_view(adapter_id_));
        EXPECT_TRUE(opened.has_value() && opened->has_value()) << program_->standard_output();
        return opened && *opened ? **opened : 0;
    }

    // The camera `id` opened with `access` by another client, through a system
    // and the adapter's interface of its own; 0 when any step failed.
    std::uint64_t open_device_as(service_test::service_client& client, std::string_view id, std::uint32_t access)
    {
        const auto system = client.create_service_instance();
        EXPECT_TRUE(system.has_value());
        if (!system)
            return 0;
        const auto interface = client.call_as<handle_result>(*system, "open_interface", std::string_view(adapter_id_));
        EXPECT_TRUE(interface && *interface);
        if (!interface || !*interface)
            return 0;
        const auto device = client.call_as<handle_result>(**interface, "open_device", id, access);
        EXPECT_TRUE(device && *device) << program_->standard_output();
        return device && *device ? **device : 0;
    }

    struct listed_device {
        std::string id;
        std::uint64_t device = 0;
    };

    // The camera with `serial` as `interface` lists it, opened by this test's
    // client with `access`; device 0 (a failure recorded) when either step failed.
    listed_device open_listed(std::uint64_t interface, std::string_view serial, std::uint32_t access)
    {
        listed_device found{listed_id(interface, serial)};
        EXPECT_FALSE(found.id.empty()) << program_->standard_output();
        if (found.id.empty())
            return found;
        const auto opened =
            client_->call_as<handle_result>(interface, "open_device", std::string_view(found.id), access);
        EXPECT_TRUE(opened.has_value() && opened->has_value()) << program_->standard_output();
        found.device = opened && *opened ? **opened : 0;
        return found;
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

    // The id under which `client` lists the camera with `serial` on `interface`
    // (bounded wait); empty when it never shows.
    static std::string listed_id(service_test::service_client& client, std::uint64_t interface,
                                 std::string_view serial)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& listed : client.call_as<device_list>(interface, "enum_devices").value_or(device_list{}))
                if (listed.serial_number == serial)
                    return listed.id;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return {};
    }
    std::string listed_id(std::uint64_t interface, std::string_view serial)
    {
        return listed_id(*client_, interface, serial);
    }

    // The property block the service hands the opener of `device`, mapped; empty on any failure.
    gds_helper::shared_memory_region::pointer map_property_block(std::uint64_t device)
    {
        return service_test::map_property_block(*client_, device);
    }
    static gds_service::device_property_fields& property_fields(const gds_helper::shared_memory_region::pointer& block)
    {
        return *reinterpret_cast<gds_service::device_property_fields*>(
            gds_helper::shared_memory_region::span(block).data());
    }

    // The text of the device's served document `index` in its URL list (the
    // first by default); empty optional when the list or the read fails.
    std::optional<std::string> served_document_text(std::uint64_t device, std::size_t index = 0)
    {
        auto text = served_document_text(*client_, device, index);
        EXPECT_TRUE(text.has_value());
        return text;
    }
    // The same through `client`, without a test assertion (for a process of its own).
    static std::optional<std::string> served_document_text(service_test::service_client& client, std::uint64_t device,
                                                           std::size_t index = 0)
    {
        using url_list = std::expected<std::vector<gds_ipc_interface::device_genicam_url_info>, std::error_code>;
        const auto list = client.call_as<url_list>(device, "get_url_info_list");
        if (!list || !*list || (*list)->size() <= index)
            return std::nullopt;
        const auto& served = (**list)[index];
        const auto text = client.call_as<bytes_result>(device, "read_mem", served.register_address, served.file_size,
                                                       std::uint32_t{0}, std::uint64_t{0});
        if (!text || !*text)
            return std::nullopt;
        return std::string(reinterpret_cast<const char*>((*text)->data()), (*text)->size());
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


// A client's register access through the service's device object, for a parsed served document.
class service_port final : public GenICam::IDevicePort {
public:
    service_port(service_test::service_client& client, std::uint64_t device) : client_(client), device_(device) {}
    GenICam::expected<std::size_t> read(std::uint64_t address, std::span<std::byte> destination,
                                        std::uint32_t flags) override
    {
        const auto read = client_.call_as<bytes_result>(device_, "read_mem", address,
                                                        static_cast<std::uint64_t>(destination.size()), flags,
                                                        std::uint64_t{0});
        if (!read)
            return std::unexpected(read.error());
        if (!*read)
            return std::unexpected(read->error());
        const std::size_t length = std::min(destination.size(), (*read)->size());
        std::memcpy(destination.data(), (*read)->data(), length);
        return length;
    }
    std::error_code write(std::uint64_t address, std::span<const std::byte> source, std::uint32_t flags) override
    {
        const auto written = client_.call_as<count_result>(device_, "write_mem", address, source, flags,
                                                           std::uint64_t{0});
        if (!written)
            return written.error();
        return *written ? std::error_code() : written->error();
    }

private:
    service_test::service_client& client_;
    std::uint64_t device_;
};

// A camera added to the bus for one test: whatever fails, it answers again
// and leaves the bus when the test ends, so the next test's service finds
// only the cameras it expects, each answering.
class camera_for_one_test {
public:
    explicit camera_for_one_test(usb_camera::camera_options options)
        : camera_(emulated_bus().add_camera(std::move(options)))
    {
    }
    ~camera_for_one_test()
    {
        camera_.set_unresponsive(false);
        camera_.set_standing_ack_fault(std::nullopt);
        camera_.clear_faults();
        emulated_bus().unplug(camera_);
    }
    camera_for_one_test(const camera_for_one_test&) = delete;
    camera_for_one_test& operator=(const camera_for_one_test&) = delete;

    usb_camera::camera& camera() noexcept { return camera_; }

private:
    usb_camera::camera& camera_;
};

// How long a new client takes to connect, open its system and list the
// interfaces (what every client does first, and what waits for anything
// that holds up the service's connection thread); empty when a step fails.
inline std::optional<std::chrono::steady_clock::duration> time_to_serve_a_new_client(
    const service_test::service_sandbox& sandbox)
{
    const auto arriving = std::chrono::steady_clock::now();
    service_test::service_client other(sandbox);
    if (!other.connected())
        return std::nullopt;
    const auto system = other.create_service_instance();
    if (!system || !other.call_as<interface_list>(*system, "enum_interfaces"))
        return std::nullopt;
    return std::chrono::steady_clock::now() - arriving;
}

// SIGTERM, then the service must end with status 0 within `limit`; it is gone afterwards.
inline void expect_stop_within(std::optional<service_test::service_process>& program, std::chrono::milliseconds limit)
{
    const auto stopping = std::chrono::steady_clock::now();
    program->signal(SIGTERM);
    const auto status = program->wait_exit(limit);
    const auto stopped_in = std::chrono::steady_clock::now() - stopping;
    EXPECT_TRUE(status.has_value()) << "no stop within " << limit.count() << " ms\n" << program->output_report();
    EXPECT_EQ(status.value_or(-1), 0) << program->output_report();
    EXPECT_LT(stopped_in, limit);
    program.reset();
}

// A second client of the same service, with its own interface object.
struct second_client {
    explicit second_client(const service_test::service_sandbox& sandbox) : client(sandbox) {}
    service_test::service_client client;
    std::uint64_t interface = 0;
};

} // namespace service_usb_test

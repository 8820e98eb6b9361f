// Minimal implementations of the remote interfaces whose answers a test sets,
// so that the generated invokers can be driven through the registrar's tables
// exactly as the RPC layer drives them.
#pragma once

#include "gds_shared/gds_ipc_interface/device_service.h"
#include "gds_shared/gds_ipc_interface/system_service.h"

#include <string>

namespace gds_shared_test {

// Each override raises calls before it answers, so a test can tell whether an invoker reached the
// method or stopped while decoding. The counter is a plain int, so calls must not overlap between
// threads.
class fake_system final : public gds_ipc_interface::system_service {
public:
    std::vector<gds_ipc_interface::interface_info> interfaces;
    // The last_ members hold copies, because the arguments arrive as views or spans that need not
    // outlive the call. They stay empty or zero until a method that records them has run.
    std::string last_key;
    std::string last_id;
    std::uint64_t last_address = 0;
    std::vector<std::byte> last_data;
    int calls = 0;

    // The comma operator counts the call first and then yields the answer, which is returned as a
    // copy of the list the test filled in. The other one-line overrides use the same form.
    std::vector<gds_ipc_interface::interface_info> enum_interfaces() override { return ++calls, interfaces; }
    // Records the id and then fails, so no interface object is needed. The refusal is part of the
    // method's result: the RPC status is still success and the call still counts.
    std::expected<std::shared_ptr<gds_ipc_interface::interface_service>, std::error_code> open_interface(
        std::string_view id) override
    {
        ++calls;
        last_id = id;
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    std::uint64_t get_interface_list_notification_id() override { return ++calls, 7; }
    std::string genicam_document() override { return ++calls, "<xml/>"; }
    std::expected<std::vector<std::byte>, std::error_code> genicam_read_mem(std::uint64_t, std::uint64_t,
                                                                            std::uint32_t, std::uint64_t) override
    {
        return ++calls, std::vector<std::byte>{};
    }
    // Reports the full data size as written, so two bytes sent come back as the value 2. The last
    // two arguments are ignored.
    std::expected<std::uint64_t, std::error_code> genicam_write_mem(std::uint64_t address,
                                                                    std::span<const std::byte> data, std::uint32_t,
                                                                    std::uint64_t) override
    {
        ++calls;
        last_address = address;
        // The bytes behind the span belong to the caller, so they are copied out here for the test
        // to compare after the call.
        last_data.assign(data.begin(), data.end());
        return data.size();
    }
    // Answers 42 whatever the key is; a test checks the key through last_key.
    std::expected<std::int64_t, std::error_code> property_store_read_int64(std::string_view key) override
    {
        ++calls;
        last_key = key;
        return 42;
    }
    // Echoes the key back as the value, which lets one call check both the decoding of the
    // parameter and the encoding of a string result.
    std::expected<std::string, std::error_code> property_store_read_string(std::string_view key) override
    {
        ++calls;
        last_key = key;
        return std::string(key);
    }
    std::expected<double, std::error_code> property_store_read_double(std::string_view) override
    {
        return ++calls, 0.5;
    }
    // Only the key "present" exists, so both answers can be provoked without any setup. The key is
    // not recorded in last_key.
    bool property_store_has_entry(std::string_view key) override { return ++calls, key == "present"; }
};

// Three methods answer from public members that a test sets beforehand: read_result, setup_info
// and holder. The rest give fixed answers, and no argument is recorded.
class fake_device : public gds_ipc_interface::device_service {
public:
    // Starts as a successful read of zero bytes. Assigning a vector changes the data, and
    // assigning std::unexpected makes the following reads fail until it is set again.
    std::expected<std::vector<std::byte>, std::error_code> read_result = std::vector<std::byte>{};
    gds_ipc_interface::stream_channel_setup_info setup_info;
    gds_ipc_interface::stream_channel_holder_info holder;
    int calls = 0;

    std::expected<std::vector<gds_ipc_interface::device_genicam_url_info>, std::error_code> get_url_info_list() override
    {
        return ++calls, std::vector<gds_ipc_interface::device_genicam_url_info>{};
    }
    gds_ipc_interface::device_service_info get_device_service_info() override
    {
        ++calls;
        return {};
    }
    std::expected<std::vector<std::byte>, std::error_code> get_remote_device_original_genicam(std::uint64_t) override
    {
        return ++calls, std::vector<std::byte>{};
    }
    // The address and size arguments are ignored, so the answer is as long as read_result and not
    // as long as the request asks for.
    std::expected<std::vector<std::byte>, std::error_code> read_mem(std::uint64_t, std::uint64_t, std::uint32_t,
                                                                    std::uint64_t) override
    {
        return ++calls, read_result;
    }
    std::expected<std::uint64_t, std::error_code> write_mem(std::uint64_t, std::span<const std::byte> data,
                                                            std::uint32_t, std::uint64_t) override
    {
        return ++calls, data.size();
    }
    // Sets only the status and leaves the other members as the result type initialises them, so
    // the encoded reply shows the form of a failed register read.
    gds_ipc_interface::gev_read_reg_result gev_read_reg(std::span<const std::uint32_t>, std::uint32_t,
                                                        std::uint64_t) override
    {
        ++calls;
        gds_ipc_interface::gev_read_reg_result result;
        result.status = std::make_error_code(std::errc::operation_not_supported);
        return result;
    }
    // The second value in the result is zero, next to an error status that says the operation is
    // not supported.
    gds_ipc_interface::gev_write_reg_result gev_write_reg(std::span<const gds_ipc_interface::gev_write_reg_cmd_entry>,
                                                          std::uint32_t, std::uint64_t) override
    {
        ++calls;
        return {std::make_error_code(std::errc::operation_not_supported), 0};
    }
    // Fails as busy, so no stream channel object has to be built for the fake.
    std::expected<std::shared_ptr<gds_ipc_interface::stream_channel_service>, std::error_code> acquire_stream_channel()
        override
    {
        return ++calls, std::unexpected(std::make_error_code(std::errc::device_or_resource_busy));
    }
    // This result is a plain record and not an expected, so its encoding has no error code in
    // front.
    gds_ipc_interface::stream_channel_setup_info get_stream_channel_setup_info(std::uint32_t) override
    {
        return ++calls, setup_info;
    }
    std::expected<std::uint64_t, std::error_code> get_stream_channel_payload_size(std::uint32_t) override
    {
        return ++calls, 0;
    }
    std::vector<gds_ipc_interface::device_event_entry> get_event_messages() override
    {
        ++calls;
        return {};
    }
    std::string genicam_document() override { return ++calls, ""; }
    std::expected<std::vector<std::byte>, std::error_code> genicam_read_mem(std::uint64_t, std::uint64_t,
                                                                            std::uint32_t, std::uint64_t) override
    {
        return ++calls, std::vector<std::byte>{};
    }
    // Unlike write_mem, this reports zero bytes written even when data was passed, and it does so
    // as a success.
    std::expected<std::uint64_t, std::error_code> genicam_write_mem(std::uint64_t, std::span<const std::byte>,
                                                                    std::uint32_t, std::uint64_t) override
    {
        return ++calls, 0;
    }
    std::expected<std::string, std::error_code> get_DeviceUserID() override { return ++calls, std::string(); }
    // A default-constructed error code has the value zero and means success. The new name is
    // dropped, so get_DeviceUserID goes on returning an empty string.
    std::error_code set_DeviceUserID(std::string_view) override { return ++calls, std::error_code(); }
    std::error_code send_write_auto_values_cmd() override { return ++calls, std::error_code(); }
    // The record is wrapped in an expected, so on the wire a success code of 8 bytes comes before
    // the fields of holder.
    std::expected<gds_ipc_interface::stream_channel_holder_info, std::error_code> get_stream_channel_holder() override
    {
        return ++calls, holder;
    }
};

} // namespace gds_shared_test

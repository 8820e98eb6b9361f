// The remote system object as both programs see it: the root object the
// service creates for each client ("create_service_instance"). Its virtual
// operations after the destructor are the remote methods in table order; the
// service implements them, the producer calls them by name through the RPC
// layer. Methods run on the service's RPC executor threads, concurrently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "gds_shared/gds_ipc_interface/service_records.h"

namespace gds_ipc_interface {

class interface_service;

class system_service {
public:
    virtual ~system_service() = default;

    virtual std::vector<interface_info> enum_interfaces() = 0;
    virtual std::expected<std::shared_ptr<interface_service>, std::error_code> open_interface(std::string_view id) = 0;
    virtual std::uint64_t get_interface_list_notification_id() = 0;
    virtual std::string genicam_document() = 0;
    virtual std::expected<std::vector<std::byte>, std::error_code> genicam_read_mem(std::uint64_t address,
                                                                                    std::uint64_t length,
                                                                                    std::uint32_t flags,
                                                                                    std::uint64_t timeout) = 0;
    virtual std::expected<std::uint64_t, std::error_code> genicam_write_mem(std::uint64_t address,
                                                                            std::span<const std::byte> data,
                                                                            std::uint32_t flags,
                                                                            std::uint64_t timeout) = 0;
    virtual std::expected<std::int64_t, std::error_code> property_store_read_int64(std::string_view key) = 0;
    virtual std::expected<std::string, std::error_code> property_store_read_string(std::string_view key) = 0;
    virtual std::expected<double, std::error_code> property_store_read_double(std::string_view key) = 0;
    virtual bool property_store_has_entry(std::string_view key) = 0;
};

} // namespace gds_ipc_interface

// The remote interface object (one USB host adapter) as both programs see it.
// Virtual operations after the destructor are the remote methods in table
// order; methods run on the service's RPC executor threads, concurrently.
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

#include "gds_shared/gds_ipc_interface/device_info.h"
#include "gds_shared/gds_ipc_interface/service_records.h"

namespace gds_ipc_interface {

// Abstract contract for one USB host adapter: it lists the devices, opens one, and carries events,
// GenICam access and firmware uploads. A device is named by a text id in each call that concerns
// just one, and the list's records carry such an id. Opening yields a separate device object with
// its own remote methods, held by shared pointer, so its type is only declared here.
class device_service;

class interface_service {
public:
    virtual ~interface_service() = default;

    // No error code travels with the list, so a caller cannot tell an adapter without devices from
    // a failed enumeration.
    virtual std::vector<device_info> enum_devices() = 0;
    virtual std::expected<std::shared_ptr<device_service>, std::error_code> open_device(std::string_view device_id,
                                                                                        std::uint32_t access_mode) = 0;
    // The parameters have no names, so only width and order tell them apart; swapping two of the
    // 32-bit values still compiles.
    virtual std::error_code send_force_ip(std::uint64_t, std::uint32_t, std::uint32_t, std::uint32_t) = 0;
    // Integers and bool convert to each other implicitly, so misplaced arguments can compile here
    // too.
    virtual std::error_code send_action_cmd(std::uint32_t, std::uint32_t, std::uint32_t, bool, std::int64_t,
                                            std::uint32_t, std::uint32_t) = 0;
    // Asked by id on the adapter, so a client needs no opened device object to learn a device's
    // state.
    virtual std::expected<device_dyn_info, std::error_code> get_device_dyn_info(std::string_view device_id) = 0;
    virtual std::vector<device_event_entry> get_event_messages() = 0;
    virtual interface_service_info get_interface_service_info() = 0;
    virtual std::string genicam_document() = 0;
    virtual std::expected<std::vector<std::byte>, std::error_code> genicam_read_mem(std::uint64_t address,
                                                                                    std::uint64_t length,
                                                                                    std::uint32_t flags,
                                                                                    std::uint64_t timeout) = 0;
    virtual std::expected<std::uint64_t, std::error_code> genicam_write_mem(std::uint64_t address,
                                                                            std::span<const std::byte> data,
                                                                            std::uint32_t flags,
                                                                            std::uint64_t timeout) = 0;
    // The function is chosen by its name at run time. Both parameters have the same type, so the
    // compiler does not notice them swapped.
    virtual std::error_code execute_device_function(std::string_view device_id, std::string_view function_name) = 0;
    // The whole package is passed as one contiguous view. Progress and state have their own
    // methods, keyed by device id, which another executor thread can serve while this call runs.
    virtual std::error_code firmware_package_upload(std::string_view device_id, std::span<const std::byte> package,
                                                    std::string_view model_override, std::uint32_t flags) = 0;
    virtual std::expected<firmware_update_progress, std::error_code> firmware_package_upload_progress(
        std::string_view device_id) = 0;
    virtual std::expected<std::uint32_t, std::error_code> firmware_package_upload_state_info(
        std::string_view device_id) = 0;
};

} // namespace gds_ipc_interface

// The remote device object (one camera opened by one client) as both
// programs see it. Virtual operations after the destructor are the remote
// methods in table order; methods run on the service's RPC executor threads,
// concurrently.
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

// Abstract contract for working with one opened camera: its memory and registers, its GenICam
// document and memory, its stream channel, its events and its user ID. Most calls that can fail
// return std::expected or a plain std::error_code; the others return a record, list or string with
// no error code beside it. Bytes and names go in as views that own nothing, while bytes read come
// back in vectors the caller owns. The stream channel appears only behind a shared pointer, so a
// forward declaration is enough here.
class stream_channel_service;

class device_service {
public:
    // Lets an implementation be destroyed through a pointer to this base; the remote methods start
    // with the next declaration.
    virtual ~device_service() = default;

    // Position matters from here on: a method moved, or inserted between two others, shifts the
    // table place of those after it, and both programs must agree on the order.
    virtual std::expected<std::vector<device_genicam_url_info>, std::error_code> get_url_info_list() = 0;
    virtual device_service_info get_device_service_info() = 0;
    virtual std::expected<std::vector<std::byte>, std::error_code> get_remote_device_original_genicam(
        std::uint64_t document_index) = 0;
    // Either all of the result or none: on failure the expected holds the error code and no
    // vector, so bytes read before the failure cannot be handed back.
    virtual std::expected<std::vector<std::byte>, std::error_code> read_mem(std::uint64_t address,
                                                                            std::uint64_t length, std::uint32_t flags,
                                                                            std::uint64_t timeout) = 0;
    // The data is a borrowed view, so an implementation that needs the bytes after it returns has
    // to copy them.
    virtual std::expected<std::uint64_t, std::error_code> write_mem(std::uint64_t address,
                                                                    std::span<const std::byte> data,
                                                                    std::uint32_t flags, std::uint64_t timeout) = 0;
    // One call takes a list of 32-bit addresses. With no std::expected around the result, a
    // failure can only be told inside the returned record.
    virtual gev_read_reg_result gev_read_reg(std::span<const std::uint32_t> addresses, std::uint32_t flags,
                                             std::uint64_t timeout) = 0;
    virtual gev_write_reg_result gev_write_reg(std::span<const gev_write_reg_cmd_entry> entries, std::uint32_t flags,
                                               std::uint64_t timeout) = 0;
    // Ownership is shared: the channel object lives until the last pointer to it goes, even if the
    // caller lets go of this device object first.
    virtual std::expected<std::shared_ptr<stream_channel_service>, std::error_code> acquire_stream_channel() = 0;
    virtual stream_channel_setup_info get_stream_channel_setup_info(std::uint32_t channel_index) = 0;
    virtual std::expected<std::uint64_t, std::error_code> get_stream_channel_payload_size(
        std::uint32_t channel_index) = 0;
    virtual std::vector<device_event_entry> get_event_messages() = 0;
    virtual std::string genicam_document() = 0;
    // Has the same signature as read_mem but its own place in the table, so the two are separate
    // remote methods.
    virtual std::expected<std::vector<std::byte>, std::error_code> genicam_read_mem(std::uint64_t address,
                                                                                    std::uint64_t length,
                                                                                    std::uint32_t flags,
                                                                                    std::uint64_t timeout) = 0;
    virtual std::expected<std::uint64_t, std::error_code> genicam_write_mem(std::uint64_t address,
                                                                            std::span<const std::byte> data,
                                                                            std::uint32_t flags,
                                                                            std::uint64_t timeout) = 0;
    virtual std::expected<std::string, std::error_code> get_DeviceUserID() = 0;
    virtual std::error_code set_DeviceUserID(std::string_view name) = 0;
    /// errc 13 unless the client holds write access.
    virtual std::error_code send_write_auto_values_cmd() = 0;
    /// Who holds the camera's stream channel, for a client whose own take was
    /// refused; errc 13 unless the client holds write access.
    virtual std::expected<stream_channel_holder_info, std::error_code> get_stream_channel_holder() = 0;
};

} // namespace gds_ipc_interface

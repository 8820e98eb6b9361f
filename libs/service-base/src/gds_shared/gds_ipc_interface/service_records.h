// The records the service and the producer exchange besides the device list
// (device_info.h): what the remote objects answer about interfaces, devices,
// documents, events, stream channels and firmware uploads. Fields travel in
// the order listed by each rpc_fields; blocks marked raw travel as their
// memory image, so their layouts are pinned by static_asserts and every byte
// of them, padding included, is an explicit field that starts out zero.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

namespace gds_ipc_interface {

/// Two 32-bit values of a network interface's address list (raw, 8 bytes, 4-aligned).
struct network_address_pair {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    bool operator==(const network_address_pair&) const = default;
};

/// Network attributes of an interface; other transport layers fill them, this
/// service sends zeros (raw, 224 bytes).
struct interface_network_block {
    std::uint64_t value_0 = 0;
    std::uint64_t value_1 = 0;
    std::uint32_t value_2 = 0;
    std::uint32_t address_count = 0; // at most 16
    std::array<std::uint32_t, 16> addresses{};
    std::uint32_t pair_count = 0; // at most 16
    std::array<network_address_pair, 16> pairs{};
    std::uint32_t padding = 0;
    bool operator==(const interface_network_block&) const = default;
};
static_assert(sizeof(interface_network_block) == 224);
static_assert(offsetof(interface_network_block, address_count) == 20);
static_assert(offsetof(interface_network_block, addresses) == 24);
static_assert(offsetof(interface_network_block, pair_count) == 88);
static_assert(offsetof(interface_network_block, pairs) == 92);
static_assert(offsetof(interface_network_block, padding) == 220);

/// One USB host adapter as a GenTL interface.
struct interface_info {
    std::string id;
    std::string display_name;
    std::string tl_type;
    interface_network_block network_block;
    bool operator==(const interface_info&) const = default;
};
inline auto rpc_fields(interface_info& info)
{
    return std::tie(info.id, info.display_name, info.tl_type, info.network_block);
}

struct interface_service_info {
    std::uint64_t device_list_notification_id = 0;
    std::uint64_t event_notification_id = 0;
    bool operator==(const interface_service_info&) const = default;
};
inline auto rpc_fields(interface_service_info& info)
{
    return std::tie(info.device_list_notification_id, info.event_notification_id);
}

struct device_service_info {
    std::uint64_t device_lost_notification_id = 0;
    std::uint64_t event_notification_id = 0;
    std::uint64_t user_id_length = 0;
    std::array<std::uint32_t, 6> reserved{};
    std::string property_block_name;
    bool operator==(const device_service_info&) const = default;
};
inline auto rpc_fields(device_service_info& info)
{
    return std::tie(info.device_lost_notification_id, info.event_notification_id, info.user_id_length, info.reserved,
                    info.property_block_name);
}

/// One GenICam document of a camera and where the producer reads it.
struct device_genicam_url_info {
    /// Schema major, schema minor, file major, file minor, file subminor (raw, 20 bytes).
    std::array<std::uint32_t, 5> version{};
    std::string file_name;
    std::uint64_t register_address = 0;
    std::uint64_t file_size = 0;
    std::vector<std::uint8_t> sha1_hash; // always 20 bytes
    std::string url;
    bool operator==(const device_genicam_url_info&) const = default;
};
inline auto rpc_fields(device_genicam_url_info& info)
{
    return std::tie(info.version, info.file_name, info.register_address, info.file_size, info.sha1_hash, info.url);
}

/// A pending device event or interface message.
struct device_event_entry {
    std::uint64_t event_id = 0;
    std::uint64_t reserved = 0;
    std::uint64_t timestamp = 0;
    std::vector<std::uint8_t> data;
    bool operator==(const device_event_entry&) const = default;
};
inline auto rpc_fields(device_event_entry& entry)
{
    return std::tie(entry.event_id, entry.reserved, entry.timestamp, entry.data);
}

/// The USB side of a stream channel: product id first, vendor id second.
struct stream_channel_setup_info {
    std::uint32_t product_id = 0;
    std::uint32_t vendor_id = 0;
    std::string serial_number;
    std::uint32_t stream_interface = 0;
    std::uint32_t stream_endpoint = 0;
    std::uint64_t sirm_address = 0;
    std::string stream_path;
    std::array<std::uint32_t, 6> reserved{};
    bool operator==(const stream_channel_setup_info&) const = default;
};
inline auto rpc_fields(stream_channel_setup_info& info)
{
    return std::tie(info.product_id, info.vendor_id, info.serial_number, info.stream_interface, info.stream_endpoint,
                    info.sirm_address, info.stream_path, info.reserved);
}

struct firmware_update_progress {
    std::string message;
    std::uint32_t progress_percent = 0;
    bool operator==(const firmware_update_progress&) const = default;
};
inline auto rpc_fields(firmware_update_progress& progress)
{
    return std::tie(progress.message, progress.progress_percent);
}

/// Register access of other transport layers; this service always answers 95.
struct gev_read_reg_result {
    std::error_code status;
    std::uint32_t count = 0;
    std::vector<std::uint32_t> values = std::vector<std::uint32_t>(8); // always 8 travel
};
inline auto rpc_fields(gev_read_reg_result& result)
{
    return std::tie(result.status, result.count, result.values);
}

struct gev_write_reg_result {
    std::error_code status;
    std::uint32_t count = 0;
};
inline auto rpc_fields(gev_write_reg_result& result)
{
    return std::tie(result.status, result.count);
}

/// One register write of other transport layers (raw, 8 bytes).
struct gev_write_reg_cmd_entry {
    std::uint32_t address = 0;
    std::uint32_t value = 0;
};
static_assert(sizeof(gev_write_reg_cmd_entry) == 8);

struct stream_channel_shm_info {
    std::string name;
    std::vector<std::string> buffer_names;
};
inline auto rpc_fields(stream_channel_shm_info& info)
{
    return std::tie(info.name, info.buffer_names);
}

/// Who holds a camera's stream channel, as far as the asking client may know
/// ("get_stream_channel_holder"): the holder's user for every client that may
/// take the channel, its process only for a client of the same user or a
/// privileged one. The texts come from the service and are printable.
struct stream_channel_holder_info {
    bool held = false;
    /// The holder's user is known (a client of the service's own process has none).
    bool user_known = false;
    std::uint32_t uid = 0;
    /// Empty when the machine has no name for the uid.
    std::string user_name;
    /// The holder is a connection of the asking client's own process.
    bool same_process = false;
    /// 0 unless the asking client may know it.
    std::uint32_t pid = 0;
    /// The holder's program name as the kernel keeps it; empty with no pid.
    std::string program;
    bool operator==(const stream_channel_holder_info&) const = default;
};
inline auto rpc_fields(stream_channel_holder_info& info)
{
    return std::tie(info.held, info.user_known, info.uid, info.user_name, info.same_process, info.pid, info.program);
}

/// Stream-channel bookkeeping of other transport layers (raw, 32 bytes).
struct stream_channel_pending_buffers_result {
    std::array<std::uint64_t, 4> values{};
};
static_assert(sizeof(stream_channel_pending_buffers_result) == 32);

} // namespace gds_ipc_interface

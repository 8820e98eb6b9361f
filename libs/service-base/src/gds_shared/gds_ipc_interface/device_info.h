// The records by which the service describes a device to its clients: the
// entry of the device list and the device's dynamic state. The fields are in
// the order they travel in the service's replies; rpc_fields lists them for
// the RPC codec (strings as length and bytes, integers as their bytes).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <tuple>

namespace gds_ipc_interface {

// The availability of a device that has a device reference: usable.
inline constexpr std::uint32_t device_available = 2;

struct device_info {
    std::string id;
    std::string model_name;
    std::string vendor_name;
    std::string tl_type;
    std::string display_name;
    std::string serial_number;
    std::string device_version;
    std::string user_defined_name;
    std::string manufacturer_info;
    std::string family_name;
    std::uint32_t availability = 0;
    std::uint32_t access_mode = 0;
    std::array<std::uint64_t, 3> reserved{};

    bool operator==(const device_info&) const = default;
};

inline auto rpc_fields(device_info& info)
{
    return std::tie(info.id, info.model_name, info.vendor_name, info.tl_type, info.display_name, info.serial_number,
                    info.device_version, info.user_defined_name, info.manufacturer_info, info.family_name,
                    info.availability, info.access_mode, info.reserved);
}

struct device_dyn_info {
    std::uint32_t availability = 0;
    std::string access_owner;
    std::string stream_channel_owner;
    /// The device's node in the file system (a USB camera's
    /// "/dev/bus/usb/BBB/DDD"), whose access the service asks of a client
    /// before it opens the camera for it; empty when unknown.
    std::string device_node;

    bool operator==(const device_dyn_info&) const = default;
};

inline auto rpc_fields(device_dyn_info& info)
{
    return std::tie(info.availability, info.access_owner, info.stream_channel_owner, info.device_node);
}

} // namespace gds_ipc_interface

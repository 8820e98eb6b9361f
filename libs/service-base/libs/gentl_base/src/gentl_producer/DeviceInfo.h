// One entry of an interface's device list, the producer's shared device
// record (the interface lists it, the device module is built from it), and
// the DEVICE_INFO answers given from such a record.
#pragma once

#include "gentl_producer/Error.h"
#include "gentl_producer/gentl_api.h"

#include <cstdint>
#include <optional>
#include <string>

namespace GenTL::Producer {

/// GigE Vision addressing of a device; IPv4 addresses as 32-bit numbers.
struct GevDeviceAddress {
    uint32_t ip_address = 0;
    uint32_t subnet_mask = 0;
    uint32_t gateway = 0;
    int64_t mac_address = 0;

    friend bool operator==(const GevDeviceAddress&, const GevDeviceAddress&) = default;
};

struct DeviceInfo {
    /// The key of every lookup.
    std::string id;
    std::string model_name;
    std::string vendor_name;
    std::string tl_type;
    int32_t tl_version_major = 0;
    int32_t tl_version_minor = 0;
    std::string display_name;
    /// Empty when the device has none.
    std::string serial_number;
    /// Empty when the device reports none.
    std::string version;
    std::optional<std::string> user_defined_name;
    std::optional<std::string> manufacturer_info;
    std::optional<std::string> family_name;
    /// A DEVICE_ACCESS_STATUS value.
    int32_t access_status = DEVICE_ACCESS_STATUS_UNKNOWN;
    GevDeviceAddress gev;

    /// Every field equal, in declaration order.
    friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

/// The device tick frequency every device reports (nanosecond timestamps).
inline constexpr uint64_t device_timestamp_frequency = 1000000000;

/// The DEVICE_INFO answers of a record: texts, access status, timestamp
/// frequency; -1014 for an empty serial number or version, -1003 for a
/// missing user-defined name and any other command.
Error query_device_info(const DeviceInfo& info, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                        size_t* piSize);

} // namespace GenTL::Producer

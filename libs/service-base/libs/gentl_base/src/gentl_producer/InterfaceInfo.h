// One entry of a system's interface list, as the derived system enumerates
// it, and the INTERFACE_INFO answers given from such an entry (by the system
// for an interface that is not open, and by the interface module itself).
#pragma once

#include "gentl_producer/Error.h"
#include "gentl_producer/gentl_api.h"

#include <cstdint>
#include <string>
#include <vector>

namespace GenTL::Producer {

struct GEVSubnet {
    uint32_t ip_address = 0;
    uint32_t subnet_mask = 0;

    friend bool operator==(const GEVSubnet&, const GEVSubnet&) = default;
};

struct InterfaceInfo {
    /// Unique within the list; the key of every lookup.
    std::string id;
    std::string display_name;
    std::string tl_type;
    int64_t mac_address = 0;
    /// IPv4 addresses as 32-bit numbers.
    uint32_t default_ip_address = 0;
    uint32_t default_subnet_mask = 0;
    uint32_t default_gateway = 0;
    std::vector<uint32_t> gateways;
    std::vector<GEVSubnet> subnets;

    /// Every field equal, in declaration order.
    friend bool operator==(const InterfaceInfo&, const InterfaceInfo&) = default;
};

/// INTERFACE_INFO_ID, _DISPLAYNAME and _TLTYPE as strings; any other command -1003.
Error query_interface_info(const InterfaceInfo& info, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                           void* pBuffer, size_t* piSize);

} // namespace GenTL::Producer

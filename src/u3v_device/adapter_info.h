// The description of one USB root hub that a discovery pass found; an
// adapter is made from it.
#pragma once

#include <cstdint>
#include <string>

namespace u3vdrv {

struct adapter_info {
    std::uint32_t bus_number = 0;
    // "USB RootHub Bus 001: ID 1d6b:0003": what discovery recognises the hub by.
    std::string id;
    // "<name> Bus 001: ID 1d6b:0003"
    std::string display_name;
};

} // namespace u3vdrv

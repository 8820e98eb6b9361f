// The access a client has to a device; a device nobody has opened is at none.
#pragma once

#include <cstdint>

namespace gds_service {

enum class access_mode : std::uint32_t {
    none = 0,
    read = 1,
    write = 2,
    write_exclusive = 3,
};

} // namespace gds_service

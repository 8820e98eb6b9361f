// A GenCP command id as the number its packet header carries.
#pragma once

#include "u3v_device/gencp_packets.h"

#include <cstdint>

namespace u3vdrv::impl {

constexpr std::uint16_t command_value(GenCP::CommandID id) noexcept
{
    return static_cast<std::uint16_t>(id);
}

} // namespace u3vdrv::impl

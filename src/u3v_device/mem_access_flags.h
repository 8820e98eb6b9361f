// Option bits of every device memory read and write, passed unchanged from
// the producer through the service to the control channel.
#pragma once

#include <cstdint>

namespace u3vdrv {

enum class mem_access_flags : std::uint32_t {
    none = 0x0,
    // Send the request without waiting for its acknowledge.
    no_ack = 0x1,
    // Use the caller's timeout instead of the channel's default.
    use_timeout = 0x2,
    // Reads wait for their acknowledge without the device's response-time cap.
    no_response_time_limit = 0x4,
};

constexpr mem_access_flags operator|(mem_access_flags a, mem_access_flags b) noexcept
{
    return static_cast<mem_access_flags>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}

constexpr bool has_flag(mem_access_flags flags, mem_access_flags flag) noexcept
{
    return (static_cast<std::uint32_t>(flags) & static_cast<std::uint32_t>(flag)) != 0;
}

} // namespace u3vdrv

// Register access to one USB3 Vision device: in the service over GenCP, in
// the producer as a proxy over RPC. Addresses are the device's 64-bit
// register addresses; multi-byte register values are little-endian.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <system_error>

#include "u3v_device/mem_access_flags.h"

namespace u3vdrv {

class u3v_device_interface {
public:
    virtual ~u3v_device_interface() = default;

    // The text that leads every log line about this device.
    virtual std::string_view get_log_id() const = 0;
    // The number of bytes read into destination, or an error.
    virtual std::expected<std::size_t, std::error_code> read_mem(std::uint64_t address,
                                                                 std::span<std::uint8_t> destination,
                                                                 mem_access_flags flags,
                                                                 std::int64_t timeout_ms) = 0;
    // The number of bytes written, or an error.
    virtual std::expected<std::size_t, std::error_code> write_mem(std::uint64_t address,
                                                                  std::span<const std::uint8_t> data,
                                                                  mem_access_flags flags,
                                                                  std::int64_t timeout_ms) = 0;
};

} // namespace u3vdrv

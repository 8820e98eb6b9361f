// Single-request memory access with the upload time-out.
#include "libtrel/gencp_access.h"

#include <array>

namespace libtrel {

// Sends memory accesses through the borrowed writer, whose two limits are asked for once and kept.
// The 32-bit register calls convert between a number and four bytes and then use the byte-level
// calls.
gencp_access::gencp_access(usbfirmware_update::IFirmwareWriter& writer)
    : writer_(writer), max_read_mem_(writer.max_read_mem()), max_write_mem_(writer.max_write_mem()) {}

std::error_code gencp_access::read_mem(std::uint64_t address, std::span<std::uint8_t> buffer) {
    return writer_.read_mem(address, buffer, timeout_ms);
}

std::error_code gencp_access::write_mem(std::uint64_t address, std::span<const std::uint8_t> data) {
    return writer_.write_mem(address, data, timeout_ms);
}

std::error_code gencp_access::write_u32(std::uint64_t address, std::uint32_t value) {
    // Shifting makes the order independent of the host: 0x12345678 goes out as 78 56 34 12.
    const std::array<std::uint8_t, 4> bytes{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                            static_cast<std::uint8_t>(value >> 16),
                                            static_cast<std::uint8_t>(value >> 24)};
    return write_mem(address, bytes);
}

std::uint32_t gencp_access::read_u32(std::uint64_t address) {
    std::array<std::uint8_t, 4> bytes{};
    // A caller cannot tell a failed read from a register that holds 0.
    if (read_mem(address, bytes)) {
        return 0;
    }
    // Widened before the shift, since a byte of 0x80 moved up by 24 would not fit a signed int.
    return std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) | (std::uint32_t{bytes[2]} << 16) |
           (std::uint32_t{bytes[3]} << 24);
}

} // namespace libtrel

// The CRC-32 of IEEE 802.3 (zlib's crc32), started afresh per piece: what the
// camera's flash and EEPROM CRC engines compute over a range.
#pragma once

#include <cstdint>
#include <span>

namespace libtrel::firmware_update {

std::uint32_t crc32_of(std::span<const std::uint8_t> bytes) noexcept;

} // namespace libtrel::firmware_update

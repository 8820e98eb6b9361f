// CRC-32 through zlib.
#include "libtrel/firmware_update/crc32.h"

#include <zlib.h>

namespace libtrel::firmware_update {

std::uint32_t crc32_of(std::span<const std::uint8_t> bytes) noexcept {
    // The inner call on a null buffer gives zlib's starting value, so no state carries over
    // between calls.
    return static_cast<std::uint32_t>(crc32_z(crc32_z(0, nullptr, 0), bytes.data(), bytes.size()));
}

} // namespace libtrel::firmware_update

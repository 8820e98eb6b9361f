// Where a camera's firmware exposes its flash: data window, unlock, erase and
// CRC registers, and the erase block size. Read from the package, so one port
// implementation serves every camera model.
#pragma once

#include <cstdint>

namespace libtrel::firmware_update {

struct flash_port_configuration {
    std::uint64_t base_address = 0;
    std::uint64_t unlock_address = 0;
    std::uint64_t erase_address = 0;
    std::uint64_t crc32_start_address = 0;
    std::uint64_t crc32_length_address = 0;
    std::uint64_t crc32_result_address = 0;
    // Size of the flash as the package states it; not used by the upload.
    std::uint32_t length = 0;
    std::uint32_t block_size = 0;
    std::uint32_t unlock_code = 0;
};

} // namespace libtrel::firmware_update

// One piece of data an upload group writes, and where in its target it goes.
#pragma once

#include <cstdint>
#include <vector>

namespace libtrel::firmware_update {

struct UploadItem {
    // Padded to whole 32-bit words by the package reader.
    std::vector<std::uint8_t> data;
    // Byte offset inside the destination target.
    std::uint32_t offset = 0;
};

} // namespace libtrel::firmware_update

// Writes synthetic JEDEC fuse files for tests: a device line, configuration
// and user-flash rows from a seed, usercode, feature row and bits, with the
// line ends and the end-of-text marker a case asks for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace firmware_camera {

struct jedec_layout {
    std::string device_line = "NOTE DEVICE NAME:\tLCMXO2-256HC-4SG32C*";
    std::uint32_t config_rows = 575;
    std::uint32_t user_rows = 32;
    std::uint8_t seed = 1;
    std::string usercode_line = "UH0000001F*";
    std::string line_end = "\r\n";
    bool end_of_text = true;
    bool rows_before_device_line = false;
};

// The bytes of row `row` of a file made from `seed` (16 per row).
std::vector<std::uint8_t> jedec_row_bytes(std::uint8_t seed, std::uint32_t row);
// The configuration data such a file holds: rows 0 .. rows - 1.
std::vector<std::uint8_t> jedec_config_data(std::uint8_t seed, std::uint32_t rows);

std::string make_jedec(const jedec_layout& layout);

} // namespace firmware_camera

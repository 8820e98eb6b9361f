// The MachXO2/MachXO3 parts an auxiliary camera FPGA can be: how many 16-byte
// configuration pages each holds and how long its refresh takes. The JEDEC
// parser finds a part by the device name in the file, the FPGA port by the
// IDCODE the chip answers with.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace libtrel::firmware_update {

inline constexpr std::int32_t machxo_unknown_device = 10;

struct machxo_device_info {
    std::int32_t device_type = machxo_unknown_device;
    std::string part_name;
    std::uint32_t config_pages = 0;
    std::uint32_t refresh_seconds = 0;
};

// The first table row whose part-name text ("LCMXO2-1200", …) occurs in
// `text`; unknown (type 10, no pages) when none does.
machxo_device_info lookup_device_by_name(std::string_view text);

// The part whose IDCODE the chip answered with, bytes in the order received.
machxo_device_info lookup_device_by_idcode(const std::array<std::uint8_t, 4>& idcode);

} // namespace libtrel::firmware_update

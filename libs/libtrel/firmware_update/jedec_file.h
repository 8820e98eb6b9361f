// A JEDEC fuse file (JESD3) as the FPGA port needs it: the device it was made
// for, its usercode, and the configuration flash as 16-byte pages.
//
// The parser never fails: lines it does not recognise are skipped. What makes
// a file unfit for programming (rows that are too short or hold other
// characters than '0' and '1', short feature lines) is recorded in `defect`
// so that it can be refused before the chip is erased.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "libtrel/firmware_update/machxo_device_info.h"

namespace libtrel::firmware_update {

struct jedec_file {
    std::int32_t device_type = machxo_unknown_device;
    // Pages of the configuration flash of the named device.
    std::uint32_t config_pages = 0;
    std::uint32_t usercode = 0;
    std::vector<std::uint8_t> config_data;
    std::array<std::uint8_t, 8> feature_row{};
    std::array<std::uint8_t, 2> feature_bits{};
    // The first malformed line the parser met, with its line number.
    std::optional<std::string> defect;
};

jedec_file parse_jedec(std::span<const std::uint8_t> bytes);

} // namespace libtrel::firmware_update

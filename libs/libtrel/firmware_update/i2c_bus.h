// The I2C bus behind the camera, as the FPGA programmer uses it: the chip's
// address byte and the two forwarding transfers.
#pragma once

#include <cstdint>

#include "libtrel/i2c_forwarding.h"

namespace libtrel::firmware_update {

struct i2c_bus {
    std::uint8_t address = 0x80;
    i2c_write_function write;
    i2c_read_function read;
    // Largest reply one forwarded read can carry.
    std::uint16_t max_read = 1024;
};

} // namespace libtrel::firmware_update

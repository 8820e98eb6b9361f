// A chip on the simulated camera's I2C bus, reached through the camera's
// forwarding vendor request. The flag is the one the host sends with each
// transfer (a reply read follows).
#pragma once

#include <cstdint>
#include <span>
#include <system_error>

namespace firmware_camera {

class i2c_device {
public:
    virtual ~i2c_device() = default;

    virtual std::error_code write(std::span<const std::uint8_t> bytes, bool flag) = 0;
    virtual std::error_code read(std::span<std::uint8_t> buffer, bool flag) = 0;

protected:
    i2c_device() = default;
    i2c_device(const i2c_device&) = default;
    i2c_device& operator=(const i2c_device&) = default;
};

} // namespace firmware_camera

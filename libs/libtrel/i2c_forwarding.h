// I2C transfers to a chip on the camera's own I2C bus, which only the
// camera's processor reaches: each transfer travels as a USB vendor request
// that the camera forwards to the bus.
//
// The callables borrow the camera's writer and must not outlive the camera.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace libtrel {

class Camera;

inline constexpr std::uint8_t i2c_forward_request = 0x18;

// (device address, bytes, flag): the flag tells the camera that a read of the
// reply follows.
using i2c_write_function = std::function<void(std::uint8_t address, const std::vector<std::uint8_t>& bytes, bool flag)>;
// (device address, length, flag) -> the bytes read; zero-filled when the
// transfer fails, so a failure shows in the values the caller compares.
using i2c_read_function = std::function<std::vector<std::uint8_t>(std::uint8_t address, std::uint16_t length, bool flag)>;

i2c_write_function forwardI2CWrite(Camera& camera);
i2c_read_function forwardI2CRead(Camera& camera);

} // namespace libtrel

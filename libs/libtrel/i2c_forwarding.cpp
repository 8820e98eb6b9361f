// I2C through the camera's vendor request.
#include "libtrel/i2c_forwarding.h"

#include <algorithm>

#include "libtrel/camera.h"
#include "libtrel/gencp_access.h"

namespace libtrel {

// Wraps the camera's writer in two callables that each carry one I2C transfer as one vendor
// request, with the chip address as the request's value and the flag as its index, 1 or 0.
i2c_write_function forwardI2CWrite(Camera& camera) {
    return [&writer = camera.writer()](std::uint8_t address, const std::vector<std::uint8_t>& bytes, bool flag) {
        writer.vendor_control_write(i2c_forward_request, address, flag ? 1 : 0, bytes, gencp_access::timeout_ms);
    };
}

i2c_read_function forwardI2CRead(Camera& camera) {
    return [&writer = camera.writer()](std::uint8_t address, std::uint16_t length, bool flag) {
        // The buffer's size sets how much is asked for, and the result keeps that length even
        // after a failure.
        std::vector<std::uint8_t> bytes(length, 0);
        if (writer.vendor_control_read(i2c_forward_request, address, flag ? 1 : 0, bytes, gencp_access::timeout_ms)) {
            // A partial fill must not pass for a reply.
            std::fill(bytes.begin(), bytes.end(), std::uint8_t{0});
        }
        return bytes;
    };
}

} // namespace libtrel

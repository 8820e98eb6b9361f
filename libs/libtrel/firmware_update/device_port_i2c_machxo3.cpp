// FPGA upload: parse the fuse file, detect the chip, program and verify.
#include "libtrel/firmware_update/device_port_i2c_machxo3.h"

#include <exception>

#include "libtrel/camera.h"
#include "libtrel/firmware_update/machxo_programmer.h"

namespace libtrel::firmware_update {

DevicePortI2CMachXO3::DevicePortI2CMachXO3(std::string port_name, wait_function wait)
    : IDevicePort(std::move(port_name)), wait_(std::move(wait)) {}

// The fuse file is parsed before the bus is set up, so an exception from the parser ends the
// upload before the chip is addressed. Detection must succeed before anything is programmed.
port_result DevicePortI2CMachXO3::upload(Camera& camera, const std::vector<UploadItem>& items,
                                         util::progress::IReportProgress& progress) {
    try {
        // Keeps front() below off an empty vector, where it would be undefined.
        if (items.empty()) {
            return std::unexpected(std::string{"The upload group holds no Jedec file for the MachXO3 device"});
        }
        const auto jedec = parse_jedec(items.front().data);
        // The bus lives in this call's frame and reaches the chip through the camera's forwarded
        // I2C transfers, so the programmer must not outlive the call.
        i2c_bus bus{0x80, forwardI2CWrite(camera), forwardI2CRead(camera), 1024};
        auto programmer = machxo_programmer::detect(bus, wait_);
        if (!programmer) {
            return std::unexpected(programmer.error());
        }
        // Only the percentage is passed on; the step text that comes with it is dropped.
        const auto programmed = programmer->program_and_verify(
            jedec, [&progress](std::string_view, std::int32_t percent) { progress.report_percent(percent); }, false);
        if (!programmed) {
            return std::unexpected(programmed.error());
        }
        return {};
    } catch (const std::exception& e) {
        return std::unexpected(std::string{e.what()});
    }
}

} // namespace libtrel::firmware_update

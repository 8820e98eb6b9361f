// Writes an auxiliary MachXO2/MachXO3 FPGA behind the camera's I2C bus from
// the JEDEC fuse file that is the group's first item. The chip is skipped when
// it already carries the file's usercode.
//
// Shared by the package plan's groups; keeps no state between uploads.
#pragma once

#include "libtrel/firmware_update/device_port.h"
#include "libtrel/firmware_update/wait_function.h"

namespace libtrel::firmware_update {

class DevicePortI2CMachXO3 : public IDevicePort {
public:
    explicit DevicePortI2CMachXO3(std::string port_name, wait_function wait = thread_sleep());

    port_result upload(Camera& camera, const std::vector<UploadItem>& items,
                       util::progress::IReportProgress& progress) override;

private:
    wait_function wait_;
};

} // namespace libtrel::firmware_update

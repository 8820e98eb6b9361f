// Writes upload groups into a camera's flash through the registers the
// package names. Each upload first checks the whole group, then erases
// exactly the blocks its items touch (each once, ascending), then writes every
// item in the largest pieces the camera takes, each verified by the camera's
// CRC before the next.
//
// Shared by the package plan's groups; keeps no state between uploads.
#pragma once

#include "libtrel/firmware_update/device_port.h"
#include "libtrel/firmware_update/flash_port_configuration.h"
#include "libtrel/firmware_update/wait_function.h"

namespace libtrel::firmware_update {

class DevicePortFlash : public IDevicePort {
public:
    DevicePortFlash(std::string port_name, const flash_port_configuration& registers,
                    wait_function wait = thread_sleep());

    port_result upload(Camera& camera, const std::vector<UploadItem>& items,
                       util::progress::IReportProgress& progress) override;

    const flash_port_configuration& registers() const noexcept { return registers_; }

private:
    port_result upload_checked(Camera& camera, const std::vector<UploadItem>& items,
                               util::progress::IReportProgress& progress);

    flash_port_configuration registers_;
    wait_function wait_;
};

} // namespace libtrel::firmware_update

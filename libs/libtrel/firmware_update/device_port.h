// A target inside the camera that upload groups are written to (its flash,
// its EEPROM, an auxiliary FPGA). The package reader creates the ports; each
// group hands its items to its port. Ports are shared between the reader's
// port map and every group naming them, and keep no state between uploads;
// one upload thread uses a port at a time.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "libtrel/firmware_update/port_result.h"
#include "libtrel/firmware_update/upload_item.h"
#include "libtrel/util/progress/report_progress.h"

namespace libtrel {
class Camera;
}

namespace libtrel::firmware_update {

class IDevicePort {
public:
    explicit IDevicePort(std::string port_name) : name(std::move(port_name)) {}
    virtual ~IDevicePort() = default;
    IDevicePort(const IDevicePort&) = delete;
    IDevicePort& operator=(const IDevicePort&) = delete;

    // Writes and verifies every item of one group. A failure names the fault;
    // what a port reports as done has been checked on the camera.
    virtual port_result upload(Camera& camera, const std::vector<UploadItem>& items,
                               util::progress::IReportProgress& progress) = 0;

    // The manifest's name of the port, which upload groups refer to.
    const std::string name;
};

} // namespace libtrel::firmware_update

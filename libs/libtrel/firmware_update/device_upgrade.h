// Brings a camera to a package's firmware: walks the plan's groups in order,
// skips each group whose version the camera already reports, and hands the
// others to their ports. The single entry point of the library for writing.
//
// Runs on the caller's thread (the service's upload thread for the camera).
#pragma once

#include "libtrel/firmware_update/product_firmware.h"
#include "libtrel/firmware_update/upload_status.h"
#include "libtrel/util/progress/report_progress.h"

namespace libtrel {
class Camera;
}

namespace libtrel::firmware_update {

// Code 0 with an empty text, or -5 with "Failed to upload firmware due to {}"
// at the first failing group (earlier groups stay written, later ones are not
// attempted). Exceptions of the standard family from the writer or the sink
// end the upgrade the same way.
upload_status upgrade_device(Camera& camera, const product_firmware& plan, util::progress::IReportProgress& progress);

// Whether the camera reports the group's version as installed. A group
// without a version register, or a register that cannot be read, is not
// installed.
bool is_group_installed(Camera& camera, const upload_group& group);

} // namespace libtrel::firmware_update

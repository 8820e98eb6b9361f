// The control-channel features of the transport-layer device document:
// LinkCommandTimeout (a float register onto the camera's link command
// timeout, shared by every client of the camera) and LinkCommandRetryCount
// (always 0: commands are not retried).
#pragma once

#include "gds_service/rpc/guarded_register.h"

#include <memory>
#include <system_error>

namespace genicam_gen {
class document_registry_generator;
}
namespace u3vdrv {
class u3v_device_ref;
}

namespace u3vdrv_service {

/// Adds the register, both features and the DeviceControl category, listed in
/// Root. The register is the camera's for every client: `rights` are asked
/// at each access and the access table decides.
void add_link_command_features(genicam_gen::document_registry_generator& generator,
                               const std::shared_ptr<u3vdrv::u3v_device_ref>& device,
                               gds_service::rpc::rights_getter rights);

/// The register's write: microseconds as a float; NaN, values below 0 or
/// above 2e9, and timeouts below 1000 µs are refused with errc 22.
std::error_code set_link_command_timeout_from_float(u3vdrv::u3v_device_ref& device, float microseconds);

} // namespace u3vdrv_service

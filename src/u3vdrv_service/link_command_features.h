// The control-channel features of the transport-layer device document:
// LinkCommandTimeout (a float register onto the client's own link command
// timeout) and LinkCommandRetryCount (always 0: commands are not retried).
//
// The timeout is each client's, not the camera's: a value one client sets
// (1 ms, say, shorter than the camera takes to answer) governs that
// client's accesses alone, so no writer, present or gone, can make the
// camera stop answering the others.
#pragma once

#include "gds_service/rpc/guarded_register.h"

#include <atomic>
#include <cstdint>
#include <system_error>

namespace genicam_gen {
class document_registry_generator;
}

namespace u3vdrv_service {

/// Adds the register, both features and the DeviceControl category, listed in
/// Root. The register reads and writes `timeout_us`, the client's own timeout
/// in microseconds, which must outlive the document: `rights` are asked at
/// each access and the access table decides.
void add_link_command_features(genicam_gen::document_registry_generator& generator,
                               std::atomic<std::int64_t>& timeout_us, gds_service::rpc::rights_getter rights);

/// The register's write: microseconds as a float; NaN, values below 0 or
/// above 2e9, and timeouts below 1000 µs are refused with errc 22 and leave
/// `timeout_us` as it was.
std::error_code set_link_command_timeout_from_float(std::atomic<std::int64_t>& timeout_us, float microseconds);

} // namespace u3vdrv_service

// The uploads whose interface object went while they ran (its client left or
// released it): the service keeps them, with their threads, until they end,
// so that the thread that dropped the object (the one that ends connections,
// say) never waits for a flash. At most one upload runs per camera (it holds
// the camera to itself), so at most that many are kept; those that ended go
// whenever another is adopted. The service's stop waits for the rest once no
// transfer reaches a camera any more, when every step they have left fails
// at once.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace gds_service::rpc {

class firmware_upload_op;

/// Keeps the records of `uploads` that still run (their reporters detached).
void adopt_firmware_uploads(std::vector<std::shared_ptr<firmware_upload_op>> uploads);
/// Waits for every adopted upload.
void end_adopted_firmware_uploads();
/// Adopted uploads not yet let go (for tests).
std::size_t adopted_firmware_uploads();

} // namespace gds_service::rpc

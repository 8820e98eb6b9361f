// Lets GenICam errors travel between the processes: the "GenICam Error"
// category is registered with the RPC error registry under the wire id both
// programs use. Each program calls it at start-up, before RPC traffic.
#pragma once

#include <cstdint>

namespace gds_service::rpc {

inline constexpr uint64_t genicam_error_category_id = 20;

/// Takes a free row of the registry each call while there is one.
void register_genicam_error_category() noexcept;

} // namespace gds_service::rpc

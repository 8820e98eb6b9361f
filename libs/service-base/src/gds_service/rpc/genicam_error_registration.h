// Lets GenICam errors travel between the processes: the "GenICam Error"
// category and the "GenICam description" category (a camera description that
// does not parse) are registered with the RPC error registry under the wire
// ids both programs use. Each program calls it at start-up, before RPC traffic.
#pragma once

#include <cstdint>

namespace gds_service::rpc {

inline constexpr uint64_t genicam_error_category_id = 20;

/// Takes free rows of the registry each call while there are some.
void register_genicam_error_category() noexcept;

} // namespace gds_service::rpc

// How much of the service's descriptor limit one user may make it hold. Each
// connection costs the service a descriptor, and so does each file held for
// a client (a parked parameter file, an object waiting to be sent; a handed
// result file two): those are charged at least handed_file_ledger::min_charge
// bytes each, so the byte bounds bound them too. The bounds are narrowed to
// the process's descriptor limit when the server is made, so that one user
// holds at most 1/32 of it in connections and 1/16 in files, all users
// together 1/8 and 1/4: a user is refused long before the service runs out
// of descriptors, and two users together leave most of them to the others.
// Limits already smaller stay as they are.
#pragma once

#include "ipc_rpc/resource_limits.h"

#include <sys/resource.h>

namespace ipc_rpc::server {

/// `limits` with the bounds that hold descriptors narrowed to `descriptor_limit`.
resource_limits fit_to_descriptor_limit(resource_limits limits, rlim_t descriptor_limit) noexcept;

/// The process's soft RLIMIT_NOFILE (1024 when it cannot be read).
rlim_t present_descriptor_limit() noexcept;

} // namespace ipc_rpc::server

// Register access a module's own document does not cover, forwarded to the
// service object the module mirrors.
#pragma once

#include "gentl_producer/Error.h"
#include "ipc_rpc/client/client_object_handle.h"

#include <cstddef>
#include <cstdint>

namespace gds_producer {

// Reads `*length` bytes at `address` through `remote`; on success `*length`
// holds the count copied, never more than the caller's buffer.
GenTL::Error forward_read_mem(const ipc_rpc::client_object_handle& remote, uint64_t address, void* buffer,
                              size_t* length);

// Writes `*length` bytes of `buffer` at `address` through `remote`.
GenTL::Error forward_write_mem(const ipc_rpc::client_object_handle& remote, uint64_t address, const void* buffer,
                               size_t* length);

} // namespace gds_producer

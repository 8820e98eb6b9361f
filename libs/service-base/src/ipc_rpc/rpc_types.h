// Small value types shared by every part of the RPC layer.
#pragma once

#include <cstdint>

namespace ipc_rpc {

/// Id of a remote object within one connection; 0 addresses the global functions.
using object_handle = uint64_t;

/// Flags of one call, carried in the packet header (24 bits travel).
using rpc_flags = uint32_t;
inline constexpr rpc_flags rpc_flag_no_reply = 0x1;

} // namespace ipc_rpc

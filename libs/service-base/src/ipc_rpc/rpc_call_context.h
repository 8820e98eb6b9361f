// What a registered function receives when a remote call runs: the target
// object, a reader over the received parameter block, the output block for
// its encoded result, and the connection the call came through (so that
// objects it returns can be registered there). The callee builds one per
// call on the executor thread that runs it.
#pragma once

#include "ipc_rpc/rpc_param_reader.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace ipc_rpc {

class rpc_connection_client;

struct rpc_call_context {
    void* target = nullptr; // null for a global function
    rpc_param_reader params;
    std::vector<std::byte> output;
    std::shared_ptr<rpc_connection_client> connection;
};

} // namespace ipc_rpc

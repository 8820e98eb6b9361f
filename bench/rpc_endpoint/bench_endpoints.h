// What the RPC benchmarks share: the client connection to the service child
// (an ipc_rpc server with the benchmark functions below) and the baseline
// child, both forked by main before any thread starts.
//
// Functions of the service: "empty" (run by an executor), "empty_inline"
// (answered on the receive thread), "take_params" (reads its parameters),
// "result_block" (a result of the uint64 size in its parameters, at most
// large_result_size).
#pragma once

#include "baseline_peer.h"

#include <sys/types.h>

#include <cstdint>
#include <memory>

namespace ipc_rpc {
class rpc_connection_client;
}

namespace rpc_bench {

inline constexpr uint64_t large_result_size = uint64_t{1} << 20;

struct bench_endpoints {
    std::shared_ptr<ipc_rpc::rpc_connection_client> connection;
    pid_t service_pid = -1;
    baseline_peer* baseline = nullptr;
};

/// Set by main before the benchmarks run.
bench_endpoints& endpoints();

} // namespace rpc_bench

// The producer's end of its connection to the service: a connection endpoint
// that writes a trace line for every packet it sends. Its connection object
// is a client_rpc_connection_client.
#pragma once

#include "ipc_rpc/impl/connection_endpoint.h"

namespace ipc_rpc::impl {

class client_ipc_instance final : public connection_endpoint {
public:
    using connection_endpoint::connection_endpoint;

    bool send_packet(std::span<std::byte> slot) override;
};

} // namespace ipc_rpc::impl

// The service's end of one client's connection: a connection endpoint whose
// outgoing channel carries packets and notification bits to the client, plus
// the connection's notification ids. Its connection object is an
// rpc_connection_client_server; the server keeps both per accepted client.
#pragma once

#include "ipc_rpc/impl/connection_endpoint.h"
#include "ipc_rpc/impl/notification_id_set.h"

namespace ipc_rpc::impl {

class client_connection_entry final : public connection_endpoint {
public:
    using connection_endpoint::connection_endpoint;

    notification_id_set& notification_ids() noexcept { return notification_ids_; }

private:
    notification_id_set notification_ids_;
};

} // namespace ipc_rpc::impl

// The producer's end of its connection to the service: a connection endpoint
// that writes a trace line for every packet it sends and keeps the objects
// the service hands over on the control socket until they are taken. Its
// connection object is a client_rpc_connection_client. Its calls wait for
// their replies in reply cells and take large results from the files the
// service hands over (see rpc_caller_instance). A call waits
// at most client_reply_limit for a free slot, and as long again for its reply.
#pragma once

#include "ipc_rpc/impl/connection_endpoint.h"
#include "ipc_rpc/impl/handed_object_box.h"

#include "ipc_rpc/resource_limits.h"

#include <utility>

namespace ipc_rpc::impl {

class client_ipc_instance final : public connection_endpoint {
public:
    template <class... Args>
    explicit client_ipc_instance(Args&&... args) : connection_endpoint(std::forward<Args>(args)...)
    {
        caller().limit_reply_wait(client_reply_limit);
        limit_send_slot_wait(client_reply_limit);
        caller().wait_in_reply_cells(incoming());
        caller().take_result_files_from(handed_objects_);
    }
    ~client_ipc_instance() override { handed_objects_.close(); }

    bool send_packet(std::span<std::byte> slot) override;
    handed_object_box& handed_objects() noexcept { return handed_objects_; }

private:
    handed_object_box handed_objects_;
};

} // namespace ipc_rpc::impl

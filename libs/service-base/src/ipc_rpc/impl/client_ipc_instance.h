// The producer's end of its connection to the service: a connection endpoint
// that writes a trace line for every packet it sends and keeps the objects
// the service hands over on the control socket until they are taken. Its
// connection object is a client_rpc_connection_client. Its calls wait for
// their replies in reply cells, take large results from the files the
// service hands over and, once the control socket is known, hand large
// parameter blocks over the same way (see rpc_caller_instance). A call waits
// at most client_reply_limit for a free slot, and as long again for its reply.
#pragma once

#include "ipc_rpc/impl/connection_endpoint.h"
#include "ipc_rpc/impl/handed_object_box.h"
#include "ipc_rpc/impl/parameter_file_sender.h"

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
        caller().hand_parameter_files_over(parameter_files_);
    }
    ~client_ipc_instance() override { handed_objects_.close(); }

    bool send_packet(std::span<std::byte> slot) override;
    handed_object_box& handed_objects() noexcept { return handed_objects_; }
    /// The way to the service's control socket for parameter files; once,
    /// before the first call.
    void set_control_sender(parameter_file_sender::control_sender sender)
    {
        parameter_files_.set_control_sender(std::move(sender));
    }

private:
    handed_object_box handed_objects_;
    parameter_file_sender parameter_files_;
};

} // namespace ipc_rpc::impl

// The USB3 Vision remote system object: the shared system part plus the USB
// host adapters as the client's interfaces, and a listener on the driver's
// adapter list that raises the client's interface-list id when adapters come
// or go. One per "create_service_instance" call.
#pragma once

#include "gds_service/rpc/system_base.h"

namespace u3vdrv {
class adapter_enumerator;
}

namespace u3vdrv_service {

class system_impl final : public gds_service::rpc::system_base {
public:
    explicit system_impl(gds_service::notification_id_container list_id);
    /// Leaves the driver's adapter listeners (deferred while they are notified).
    ~system_impl() override;

    std::vector<gds_ipc_interface::interface_info> enum_interfaces() override;
    /// A new interface object of the adapter with exactly that id (errc 22
    /// when none), with two new notification ids on the caller's connection
    /// (RPC 43 when the connection is gone or has none left).
    std::expected<std::shared_ptr<gds_ipc_interface::interface_service>, std::error_code> open_interface(
        std::string_view id) override;

private:
    u3vdrv::adapter_enumerator* driver_;
};

} // namespace u3vdrv_service

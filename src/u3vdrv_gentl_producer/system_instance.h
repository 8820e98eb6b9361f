// The USB3 Vision transport-layer system: the service-backed system that
// creates USB3 Vision interfaces.
#pragma once

#include "gds_gentl_producer/producer_system_base.h"

namespace u3vdrv::gentl {

class system_instance final : public gds_producer::producer_system_base {
public:
    using producer_system_base::producer_system_base;
    ~system_instance() override = default;

protected:
    GenTL::Expected<std::shared_ptr<GenTL::Producer::IInterface>> create_interface(
        const GenTL::Producer::InterfaceInfo& info, ipc_rpc::client_object_handle&& handle) override;
};

} // namespace u3vdrv::gentl

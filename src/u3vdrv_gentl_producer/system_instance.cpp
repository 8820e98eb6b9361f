// Interface creation.
#include "u3vdrv_gentl_producer/system_instance.h"

#include "u3vdrv_gentl_producer/interface_instance.h"

namespace u3vdrv::gentl {

// Creates an interface around the handle it is given and returns it only after init has succeeded.
// If init fails, its error is passed on and the new interface is not returned.
GenTL::Expected<std::shared_ptr<GenTL::Producer::IInterface>> system_instance::create_interface(
    const GenTL::Producer::InterfaceInfo& info, ipc_rpc::client_object_handle&& handle)
{
    auto created = std::make_shared<interface_instance>(*this, info, std::move(handle));
    if (GenTL::Error error = created->init(); error.failed())
        return std::unexpected(std::move(error));
    return created;
}

} // namespace u3vdrv::gentl

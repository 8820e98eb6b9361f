// Interface creation.
#include "u3vdrv_gentl_producer/system_instance.h"

namespace u3vdrv::gentl {

GenTL::Expected<std::shared_ptr<GenTL::Producer::IInterface>> system_instance::create_interface(
    const GenTL::Producer::InterfaceInfo&, ipc_rpc::client_object_handle&&)
{
    return std::unexpected(GenTL::Error(GenTL::GC_ERR_NOT_IMPLEMENTED, "USB3 Vision interfaces are not served yet."));
}

} // namespace u3vdrv::gentl

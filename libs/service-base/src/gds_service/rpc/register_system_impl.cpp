// Creating a client's system object.
#include "gds_service/rpc/register_system_impl.h"

#include "gds_service/rpc/access_gate.h"
#include "ipc_rpc/object_registration.h"
#include "ipc_rpc/rpc_codec.h"
#include "ipc_rpc/rpc_connection_client.h"

namespace gds_service::rpc {

// Creates a client's system object in steps that can each end the call: id, object, registration.
// The handle is encoded last, so a failed call writes no output. The id is moved into the factory
// and the object into its registration, so nothing is kept here.
ipc_rpc::status create_system_object(ipc_rpc::rpc_call_context& context, const system_object_factory& make)
{
    std::optional<notification_id_container> id = notification_id_container::allocate(context.connection);
    if (!id)
        return ipc_rpc::status::resource_exhausted;
    std::shared_ptr<gds_ipc_interface::system_service> object = make(std::move(*id));
    if (!object)
        return ipc_rpc::status::null_registration;
    const auto handle = context.connection->register_object(ipc_rpc::make_strong_registration(std::move(object)));
    // The refusal's numeric value is used directly as the call's status, so both must share one
    // numbering.
    if (!handle)
        return static_cast<ipc_rpc::status>(handle.error().value());
    ipc_rpc::encode(context.output, *handle);
    return ipc_rpc::status::success;
}

std::shared_ptr<const gds_ipc_interface::call_gate> make_access_gate()
{
    return std::make_shared<access_gate>();
}

} // namespace gds_service::rpc

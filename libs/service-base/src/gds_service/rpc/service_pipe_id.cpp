// Building the service id.
#include "gds_service/rpc/service_pipe_id.h"

#include "gds_service/unix/run_folder.h"

#include <fmt/format.h>

namespace gds_service::rpc {

// Derives the socket path and the object base name from plain strings; the record form only
// unpacks its fields into that call.
ipc_rpc::service_id make_pipe_id(std::string_view package_id, std::string_view version,
                                 std::string_view name_override)
{
    ipc_rpc::service_id id;
    const std::string file = fmt::format("{}_service_{}_{}.socket", package_id, version, "rel");
    id.path = (unix::run_folder(package_id) / file).string();
    id.name = std::string(name_override.empty() ? package_id : name_override);
    return id;
}

ipc_rpc::service_id make_service_pipe_id(const service_static_info& record)
{
    return make_pipe_id(record.package_id, record.version, record.pipe_id_override);
}

} // namespace gds_service::rpc

// The RPC service id both programs derive from their description record:
// the control socket's path and the base name of the connection objects.
#pragma once

#include "gds_service/service_static_info.h"
#include "ipc_rpc/service_id.h"

#include <string_view>

namespace gds_service::rpc {

/// Path "/run/{package id}/{package id}_service_{version}_rel.socket", in the
/// service's run folder (unix/run_folder.h; below the test root when one is
/// set); name = the override when not empty, else the package id.
ipc_rpc::service_id make_pipe_id(std::string_view package_id, std::string_view version,
                                 std::string_view name_override);

/// make_pipe_id with the record's package id, version and override.
ipc_rpc::service_id make_service_pipe_id(const service_static_info& record);

} // namespace gds_service::rpc

// The GenTL answer for an error of the RPC layer ("RPC Error"): a failed call
// to the service becomes a GenTL code and a text a consumer can act on.
#pragma once

#include "gentl_producer/Error.h"
#include "gentl_producer/gentl_api.h"

#include <optional>
#include <system_error>

namespace gds_producer {

/// Empty for any other category, so that the next converter may answer.
std::optional<GenTL::Error> ipc_rpc_status_to_gentl_error(const std::error_code& code);

/// Adds the converter to the producer core's converter table.
void register_ipc_rpc_error_converter() noexcept;

} // namespace gds_producer

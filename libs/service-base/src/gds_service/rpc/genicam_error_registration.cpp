// Registration of the GenICam error category.
#include "gds_service/rpc/genicam_error_registration.h"

#include "gds_service/genicam_description_error.h"
#include "genicam_parser/genicam_error_category.h"
#include "ipc_rpc/error_category_registry.h"

namespace gds_service::rpc {

// Pairs each of two GenICam error categories with its fixed id in the RPC registry; both processes
// must use the same pairs to read each other's errors.
void register_genicam_error_category() noexcept
{
    ipc_rpc::register_error_category(GenICam::genicam_category(), genicam_error_category_id);
    ipc_rpc::register_error_category(genicam_description_category(), genicam_description_category_wire_id);
}

} // namespace gds_service::rpc

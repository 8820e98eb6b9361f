// GenICam error codes cross the RPC boundary under their category id.
#include "gds_service/rpc/genicam_error_registration.h"

#include "genicam_parser/genicam_error_category.h"
#include "ipc_rpc/error_category_registry.h"
#include "ipc_rpc/rpc_error_category.h"

#include <gtest/gtest.h>

namespace {

TEST(genicam_error_registration, genicam_codes_travel_under_id_20)
{
    const std::error_code code = GenICam::make_error_code(GenICam::errors::invalid_parameter);
    // Before the registration the category cannot travel.
    EXPECT_EQ(ipc_rpc::error_code_to_wire(code).second, 0u);

    gds_service::rpc::register_genicam_error_category();
    const auto [value, id] = ipc_rpc::error_code_to_wire(code);
    EXPECT_EQ(id, 20u);
    EXPECT_EQ(static_cast<uint32_t>(value), GenICam::errors::invalid_parameter);
    EXPECT_EQ(ipc_rpc::error_code_from_wire(id, value), code);
}

} // namespace

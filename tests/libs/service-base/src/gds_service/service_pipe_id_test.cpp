// The service's socket path and pipe name, from the program description.
#include "gds_service/rpc/service_pipe_id.h"

#include <gtest/gtest.h>

namespace {

using gds_service::rpc::make_pipe_id;

TEST(service_pipe_id, path_from_package_and_version_name_from_override)
{
    struct row {
        const char* override_name;
        const char* expected_name;
    };
    for (const row& r : {row{"", "orv-gentl-u3v"}, row{"other-base", "other-base"}}) {
        SCOPED_TRACE(r.override_name);
        const ipc_rpc::service_id id = make_pipe_id("orv-gentl-u3v", "1.6.0.894", r.override_name);
        // The override never moves the socket: every producer finds the service.
        EXPECT_EQ(id.path, "/tmp/orv-gentl-u3v_service_1.6.0.894_rel.socket");
        EXPECT_EQ(id.name, r.expected_name);
    }
}

TEST(service_pipe_id, the_programs_description_gives_the_shared_id)
{
    const ipc_rpc::service_id id = gds_service::rpc::make_service_pipe_id(gds_service::service_description());
    EXPECT_EQ(id.path, "/tmp/orv-gentl-u3v_service_1.6.0.894_rel.socket");
    EXPECT_EQ(id.name, "orv-gentl-u3v");
}

} // namespace

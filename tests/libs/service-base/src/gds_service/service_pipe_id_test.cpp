// The service's socket path and pipe name, from the program description.
#include "gds_service/rpc/service_pipe_id.h"

#include "gds_helper/scoped_env.h"

#include <gtest/gtest.h>

namespace {

using gds_service::rpc::make_pipe_id;

// Checks make_pipe_id, which builds the socket path from the package name and the version, and
// takes the pipe name from the override if one is given. Both rows expect the same path, while the
// override other-base becomes the name.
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
        EXPECT_EQ(id.path, "/run/orv-gentl-u3v/orv-gentl-u3v_service_1.6.0.894_rel.socket");
        EXPECT_EQ(id.name, r.expected_name);
    }
}

TEST(service_pipe_id, test_root_moves_the_socket_below_it)
{
    scoped_env env;
    env.set("ORV_GENTL_TEST_ROOT", "/tmp/sandbox");
    const ipc_rpc::service_id id = make_pipe_id("orv-gentl-u3v", "1.6.0.894", "");
    // The root is put in front of the usual path, so what began with /run now begins with
    // /tmp/sandbox/run; the pipe name stays as it was.
    EXPECT_EQ(id.path, "/tmp/sandbox/run/orv-gentl-u3v/orv-gentl-u3v_service_1.6.0.894_rel.socket");
    EXPECT_EQ(id.name, "orv-gentl-u3v");
    env.set("ORV_GENTL_TEST_ROOT", "");
    EXPECT_EQ(make_pipe_id("orv-gentl-u3v", "1.6.0.894", "").path,
              "/run/orv-gentl-u3v/orv-gentl-u3v_service_1.6.0.894_rel.socket");
}

} // namespace

// The real service program stopped while its descriptor table is full (its
// limit lowered to what it holds, as a table filled by clients would be): the
// stop has descriptors of its own to let go, so it still stops in order with
// its settings written. Without them the settings file could not be made.
//
// Not run under the sanitizers: UBSan checks an object's type it has not seen
// at that address through a pipe it opens, so with no descriptor free any such
// check (an idle executor worker that retires, the settings store's first
// check) fails and ends the program, whatever the program does.
#include "support/service_process/service_client.h"
#include "support/service_process/service_process.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <filesystem>

namespace {

using namespace std::chrono_literals;
using service_test::service_client;
using service_test::service_process;
using service_test::service_sandbox;

TEST(service_with_a_full_descriptor_table, still_stops_in_order_with_its_settings_written)
{
    service_sandbox sandbox;
    service_process program(sandbox, {{"--log-level", "2"}});
    ASSERT_TRUE(program.wait_listening()) << program.output_report();
    {
        service_client client(sandbox);
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.create_service_instance().has_value());
        const rlim_t held = program.open_descriptors();
        const rlimit full{held, held};
        ASSERT_EQ(::prlimit(program.pid(), RLIMIT_NOFILE, &full, nullptr), 0);
        program.signal(SIGTERM);
        const auto status = program.wait_exit(5s);
        ASSERT_TRUE(status.has_value()) << program.output_report();
        EXPECT_EQ(*status, 0) << program.output_report();
    }
    EXPECT_TRUE(std::filesystem::exists(sandbox.settings_file()));
}

} // namespace

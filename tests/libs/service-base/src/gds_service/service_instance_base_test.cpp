// The generic service instance: the order of start and stop, the RPC server
// on the description's socket, and the settings file read at start and
// written back at stop.
#include "gds_service/service_instance_base.h"

#include "gds_helper/logging_fixture.h"
#include "gds_helper/scoped_env.h"
#include "gds_helper/temp_folder.h"
#include "test_service_instance.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace {

using gds_service_test::recording_service_instance;

// Drives a recording_service_instance through create_prop_store_for_serialization, start and stop,
// and checks what it leaves behind: its list of backend events, the socket file and the settings
// file. The socket and the settings lie below a temporary folder, which the test root variable
// names for the service. Tests that start the service create the property store first; the
// settings tests go straight to stop, because stop writes the file even without a start.
class service_instance_base_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        env_.set("ORV_GENTL_TEST_ROOT", root_.path().string());
        env_.set("ORV_GENTL_TST_DEBUG", "6");
    }

    // The service makes its run folder itself.
    std::filesystem::path socket_path() const { return root_ / "run/orv-test/orv-test_service_9.8.7.6_rel.socket"; }

    temp_folder root_;
    // Declared after root_ and so destroyed before it, while the folder named by the variable
    // still exists.
    scoped_env env_;
};

TEST_F(service_instance_base_test, start_brings_up_backend_then_server_and_stop_takes_them_down_in_reverse)
{
    recording_service_instance instance;
    instance.create_prop_store_for_serialization({}, root_ / "cache");
    ASSERT_FALSE(instance.start());
    EXPECT_TRUE(instance.has_rpc_server());
    EXPECT_TRUE(std::filesystem::exists(socket_path()));
    instance.stop();
    EXPECT_FALSE(instance.has_rpc_server());
    EXPECT_FALSE(std::filesystem::exists(socket_path()));
    // The server is gone before the backend stops: no call can reach a stopped backend.
    EXPECT_EQ(instance.events, (std::vector<std::string>{"start_backend", "register", "stop_backend"}));
}

TEST_F(service_instance_base_test, server_failure_is_returned_and_leaves_the_backend_running_until_stop)
{
    // A file where the run folder belongs: the service does not take it for its folder.
    std::filesystem::create_directories(root_ / "run");
    // The unnamed stream closes at the end of this statement, so the file is complete before start
    // looks at the path.
    std::ofstream(root_ / "run/orv-test") << "planted";
    recording_service_instance instance;
    instance.create_prop_store_for_serialization({}, root_ / "cache");
    const std::error_code error = instance.start();
    EXPECT_TRUE(error);
    EXPECT_FALSE(instance.has_rpc_server());
    // No stop_backend follows the failed server start: start does not roll the backend back, so
    // stop has to be called after a failed start too.
    EXPECT_EQ(instance.events, (std::vector<std::string>{"start_backend", "register"}));
    instance.stop();
    EXPECT_EQ(instance.events.back(), "stop_backend");
}

TEST_F(service_instance_base_test, missing_settings_file_is_created_with_its_folders_at_stop)
{
    const auto settings = root_ / "cache/deeper/settings.json";
    recording_service_instance instance;
    instance.create_prop_store_for_serialization(settings, root_ / "cache");
    EXPECT_EQ(instance.cache_dir(), root_ / "cache");
    EXPECT_FALSE(std::filesystem::exists(settings));
    instance.stop();
    ASSERT_TRUE(std::filesystem::exists(settings));
    // With exceptions switched off, broken JSON comes back as a discarded value, which the next
    // line reports as a plain test failure instead of a throw.
    const auto written = nlohmann::json::parse(temp_folder::read(settings), nullptr, false);
    EXPECT_FALSE(written.is_discarded());
}

TEST_F(service_instance_base_test, settings_file_is_merged_over_the_command_line_and_written_back_unchanged)
{
    const auto settings = root_ / "settings.json";
    const std::string original = R"({"log_level": 1, "show_debug_overlay": 1, "name": "cam"})";
    temp_folder::write(settings, original);

    recording_service_instance instance;
    // Written before the store is created, so the file read afterwards wins and log_level goes
    // from 3 to 1.
    instance.system_store().write_int64("log_level", 3); // as the command line would
    instance.create_prop_store_for_serialization(settings, root_ / "cache");
    int64_t level = 0;
    ASSERT_FALSE(instance.settings_chain().read_int64("log_level", level));
    EXPECT_EQ(level, 1);
    std::string name;
    ASSERT_FALSE(instance.settings_chain().read_string("name", name));
    EXPECT_EQ(name, "cam");

    instance.stop();
    // Parsed JSON is compared, so key order and spacing may differ. A log_level of 3 here would
    // mean that the command line's value had leaked into the file.
    EXPECT_EQ(nlohmann::json::parse(temp_folder::read(settings)), nlohmann::json::parse(original));
}

TEST_F(service_instance_base_test, unusable_settings_keep_everything_in_memory)
{
    struct row {
        const char* name;
        const char* content; // null: an empty path
    };
    for (const row& r : {row{"empty_path", nullptr}, row{"unparsable_file", "{ not json"}}) {
        SCOPED_TRACE(r.name);
        // For the empty_path row this path is not handed to the service; it serves to check that
        // no file turns up there.
        const auto settings = root_ / (std::string(r.name) + ".json");
        if (r.content != nullptr)
            temp_folder::write(settings, r.content);
        recording_service_instance instance;
        instance.create_prop_store_for_serialization(r.content != nullptr ? settings : std::filesystem::path(),
                                                     root_ / "cache");
        instance.stop();
        if (r.content != nullptr) {
            EXPECT_EQ(temp_folder::read(settings), r.content); // the broken file is never overwritten
        } else {
            EXPECT_FALSE(std::filesystem::exists(settings));
        }
    }
}

} // namespace

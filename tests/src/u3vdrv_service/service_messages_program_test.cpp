// What the real service program tells whoever runs it, whatever its log
// level: every settings source that was named but cannot be used gives one
// warning line on standard error naming the file or variable, the key and
// what is used instead (and the service starts with its defaults); a reason
// not to start, and a machine without USB, is one line on standard error; a
// client that only checks that the service listens is no error; the settings
// file written back is a JSON object also when the service had no settings.
#include "support/service_process/service_process.h"

#include "gds_helper/scoped_env.h"
#include "gds_helper/temp_folder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using service_test::service_options;
using service_test::service_process;
using service_test::service_sandbox;

/// The lines of `text` that contain `part`.
std::vector<std::string> lines_with(const std::string& text, const std::string& part)
{
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.find(part) != std::string::npos)
            found.push_back(line);
    return found;
}

void write_text(const std::filesystem::path& file, const std::string& text)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

TEST(service_messages, every_unusable_settings_source_gives_one_warning_and_the_defaults_stay)
{
    struct row {
        const char* name;
        const char* debug_variable;   // ORV_GENTL_U3V_DEBUG, when set
        const char* prop_init;        // ORV_GENTL_U3V_PROP_INIT: "<file>" for the row's file, "<folder>", or a path
        const char* prop_init_text;   // the row's property file
        const char* settings_text;    // the settings file
        std::vector<std::string> warning_parts;
    };
    const row rows[] = {
        {"prop_init_missing", nullptr, "/nonexistent.json", nullptr, nullptr,
         {"ORV_GENTL_U3V_PROP_INIT=/nonexistent.json names no file: no property file is read."}},
        {"prop_init_folder", nullptr, "<folder>", nullptr, nullptr, {"names a folder, not a file"}},
        {"prop_init_not_json", nullptr, "<file>", "garbage{", nullptr,
         {"props.json' is not valid JSON (", "parse error at line 1", "none of its settings is used"}},
        {"prop_init_wrong_type", nullptr, "<file>", R"({"log_level": "abc"})", nullptr,
         {"props.json': log_level = \"abc\" is not a log level", "ignored, the setting keeps its earlier or default"}},
        {"settings_not_json", nullptr, nullptr, nullptr, "garbage{",
         {"settings.json' is not valid JSON (", "parse error"}},
        {"settings_array", nullptr, nullptr, nullptr, "[1,2,3]",
         {"settings.json' holds a JSON array, not an object of named settings"}},
        {"settings_number", nullptr, nullptr, nullptr, "7", {"settings.json' holds a JSON number"}},
        {"settings_level_text", nullptr, nullptr, nullptr, R"({"log_level": "abc"})",
         {"settings.json': log_level = \"abc\" is not a log level"}},
        {"settings_level_out_of_range", nullptr, nullptr, nullptr, R"({"log_level": 99})",
         {"settings.json': log_level = 99 is not a log level"}},
        {"settings_switch_out_of_range", nullptr, nullptr, nullptr, R"({"service_log_to_console": 5})",
         {"service_log_to_console = 5 is not a switch"}},
        {"debug_99", "99", nullptr, nullptr, nullptr, {"ORV_GENTL_U3V_DEBUG=99 is not a log level", "not set from it"}},
        {"debug_text", "abc", nullptr, nullptr, nullptr, {"ORV_GENTL_U3V_DEBUG=abc is not a number"}},
        {"debug_negative", "-1", nullptr, nullptr, nullptr, {"ORV_GENTL_U3V_DEBUG=-1 is not a log level"}},
        {"debug_trailing_letter", "2x", nullptr, nullptr, nullptr, {"ORV_GENTL_U3V_DEBUG=2x is not a number"}},
        {"debug_fraction", "2.5", nullptr, nullptr, nullptr, {"ORV_GENTL_U3V_DEBUG=2.5 is not a number"}},
        {"debug_hex", "0x3", nullptr, nullptr, nullptr, {"ORV_GENTL_U3V_DEBUG=0x3 is not a number"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        service_sandbox sandbox;
        scoped_env env;
        env.unset("ORV_GENTL_U3V_DEBUG");
        env.unset("ORV_GENTL_U3V_PROP_INIT");
        if (r.debug_variable != nullptr)
            env.set("ORV_GENTL_U3V_DEBUG", r.debug_variable);
        const auto props = sandbox.root() / "props.json";
        if (r.prop_init_text != nullptr)
            write_text(props, r.prop_init_text);
        if (r.prop_init != nullptr) {
            const std::string named = r.prop_init;
            env.set("ORV_GENTL_U3V_PROP_INIT", named == "<file>"     ? props.string()
                                               : named == "<folder>" ? sandbox.root().string()
                                                                     : named);
        }
        if (r.settings_text != nullptr)
            write_text(sandbox.settings_file(), r.settings_text);

        // The default level (critical) would show no warning in the log.
        service_process program(sandbox, {});
        ASSERT_TRUE(program.wait_listening()) << program.standard_error();
        program.signal(SIGTERM);
        ASSERT_EQ(program.wait_exit(), 0) << program.standard_error();
        const std::vector<std::string> warnings = lines_with(program.standard_error(), ": warning: ");
        ASSERT_EQ(warnings.size(), 1u) << program.standard_error();
        EXPECT_TRUE(warnings.front().starts_with("orv-gentl-u3v-service: warning: ")) << warnings.front();
        for (const std::string& part : r.warning_parts)
            EXPECT_NE(warnings.front().find(part), std::string::npos) << part << "\n" << warnings.front();
        EXPECT_EQ(program.standard_error().find("Failed to open file"), std::string::npos);
        // A settings file that does not parse is kept as it was, never
        // overwritten; one that parses is written back as an object.
        if (r.settings_text != nullptr && std::string(r.settings_text) == "garbage{") {
            EXPECT_EQ(temp_folder::read(sandbox.settings_file()), "garbage{");
        } else {
            const auto written = nlohmann::json::parse(temp_folder::read(sandbox.settings_file()), nullptr, false);
            EXPECT_TRUE(written.is_object()) << temp_folder::read(sandbox.settings_file());
        }
    }
}

TEST(service_messages, a_level_out_of_range_in_the_settings_leaves_the_log_level_of_the_command_line)
{
    service_sandbox sandbox;
    write_text(sandbox.settings_file(), R"({"log_level": 99})");
    service_process program(sandbox, {{"--log-level", "2"}});
    ASSERT_TRUE(program.wait_listening()) << program.standard_error();
    program.signal(SIGTERM);
    ASSERT_EQ(program.wait_exit(), 0);
    // Info lines of the start and of the stop still come.
    EXPECT_NE(program.standard_output().find("Opened pipe for id"), std::string::npos) << program.standard_output();
}

TEST(service_messages, settings_are_written_back_as_an_object_when_there_were_none)
{
    service_sandbox sandbox;
    service_process program(sandbox, {});
    ASSERT_TRUE(program.wait_listening());
    program.signal(SIGTERM);
    ASSERT_EQ(program.wait_exit(), 0);
    const nlohmann::json written = nlohmann::json::parse(temp_folder::read(sandbox.settings_file()));
    EXPECT_TRUE(written.is_object()) << written.dump();
}

TEST(service_messages, a_settings_file_the_user_wrote_stays_as_written_across_runs)
{
    // Comments and layout are the user's: the service changes no setting at
    // run time, so it never rewrites the file.
    service_sandbox sandbox;
    const std::string text = "// the service's settings\n{\n  /* warnings and errors */ \"log_level\": 3\n}\n";
    write_text(sandbox.settings_file(), text);
    for (int run = 0; run < 2; ++run) {
        service_process program(sandbox, {});
        ASSERT_TRUE(program.wait_listening()) << program.standard_error();
        program.signal(SIGTERM);
        ASSERT_EQ(program.wait_exit(), 0) << program.standard_error();
        EXPECT_EQ(temp_folder::read(sandbox.settings_file()), text) << "run " << run;
    }
}

TEST(service_messages, the_log_keys_of_the_settings_file_take_effect)
{
    service_sandbox sandbox;
    const auto log_file = sandbox.root() / "logs/service.log";
    write_text(sandbox.settings_file(), R"({"log_level": 2, "service_log_to_console": true, "service_log_file": ")" +
                                            log_file.string() + R"("})");
    service_process program(sandbox, {});
    ASSERT_TRUE(program.wait_listening()) << program.standard_error();
    program.signal(SIGTERM);
    ASSERT_EQ(program.wait_exit(), 0) << program.standard_error();
    EXPECT_NE(program.standard_output().find("Opened pipe for id"), std::string::npos) << program.standard_output();
    ASSERT_TRUE(std::filesystem::is_regular_file(log_file));
    EXPECT_NE(temp_folder::read(log_file).find("Opened pipe for id"), std::string::npos);
}

// What an administrator writes into the settings file while the service
// runs (a first file after the install, a file mended from one the service
// could not use) is theirs: the stop keeps its bytes and says once what it
// did not save. (An edit of a file whose values the run changed too is
// checked on the store itself: no value changes here without a camera.)
TEST(service_messages, a_settings_file_written_while_the_service_runs_is_kept_at_stop)
{
    struct row {
        const char* name;
        const char* at_start; // null: no settings file at start
        const char* said;
    };
    const std::string administrator_text = "{\n  \"log_level\": 3 // the administrator's\n}\n";
    for (const row& r : {row{"file_appears", nullptr, "it appeared since the service started"},
                         row{"file_mended_from_an_array", "[1,2,3]", "it changed since the service read it"}}) {
        SCOPED_TRACE(r.name);
        service_sandbox sandbox;
        if (r.at_start != nullptr)
            write_text(sandbox.settings_file(), r.at_start);
        service_process program(sandbox, {});
        ASSERT_TRUE(program.wait_listening()) << program.standard_error();
        write_text(sandbox.settings_file(), administrator_text);
        program.signal(SIGTERM);
        ASSERT_EQ(program.wait_exit(), 0) << program.standard_error();
        EXPECT_EQ(temp_folder::read(sandbox.settings_file()), administrator_text);
        const auto lines = lines_with(program.standard_error(), "is kept as it is");
        ASSERT_EQ(lines.size(), 1u) << program.standard_error();
        EXPECT_TRUE(lines.front().starts_with("orv-gentl-u3v-service: error: Settings file '" +
                                              sandbox.settings_file().string() + "' is kept as it is: " + r.said))
            << lines.front();
    }
}

TEST(service_messages, a_machine_without_usb_is_named_in_one_line_at_the_default_level)
{
    std::error_code ec;
    if (std::filesystem::exists("/dev/bus/usb", ec) || std::filesystem::exists("/sys/bus/usb", ec))
        GTEST_SKIP() << "this machine has USB";
    service_sandbox sandbox;
    service_process program(sandbox, {});
    ASSERT_TRUE(program.wait_listening());
    program.signal(SIGTERM);
    ASSERT_EQ(program.wait_exit(), 0);
    const auto errors = lines_with(program.standard_error(), ": error: ");
    ASSERT_EQ(errors.size(), 1u) << program.standard_error();
    EXPECT_EQ(errors.front(), "orv-gentl-u3v-service: error: No camera will be listed: this machine has no USB (neither "
                              "/dev/bus/usb nor /sys/bus/usb exists); the service runs without USB adapters.");
}

TEST(service_messages, a_reason_not_to_start_is_one_line_on_standard_error_at_the_default_level)
{
    // A second instance.
    {
        service_sandbox sandbox;
        service_process first(sandbox, {{"--log-level", "4"}, false, "first"});
        ASSERT_TRUE(first.wait_listening());
        service_process second(sandbox, {{}, false, "second"});
        ASSERT_EQ(second.wait_exit(), 255);
        const auto errors = lines_with(second.standard_error(), ": error: ");
        ASSERT_EQ(errors.size(), 1u) << second.standard_error();
        EXPECT_TRUE(errors.front().starts_with("orv-gentl-u3v-service: error: Failed to start due to another "
                                               "instance already running (pid " + std::to_string(first.pid()) +
                                               ", uid " + std::to_string(::geteuid()) + "). (File '" +
                                               sandbox.lock_file().string() + "' exists and is locked. Message: "))
            << errors.front();
        // Without the check, the socket of the live service: who holds it and what to do.
        service_process unchecked(sandbox, {{"--no-single-instance-check"}, false, "unchecked"});
        ASSERT_EQ(unchecked.wait_exit(), 255);
        const auto refusals = lines_with(unchecked.standard_error(), ": error: Failed");
        ASSERT_EQ(refusals.size(), 1u) << unchecked.standard_error();
        EXPECT_NE(refusals.front().find("another service (pid " + std::to_string(first.pid()) + ", uid " +
                                        std::to_string(::geteuid()) + ") listens on the control socket"),
                  std::string::npos)
            << refusals.front();
        EXPECT_NE(refusals.front().find("Stop that service first (systemctl stop orv-gentl-u3v-service"),
                  std::string::npos)
            << refusals.front();
        // Checking that a service listens (connect, close) is no error of the running one.
        EXPECT_TRUE(service_test::socket_accepts(sandbox.socket_path()));
        EXPECT_TRUE(service_test::socket_accepts(sandbox.socket_path()));
        first.signal(SIGTERM);
        ASSERT_EQ(first.wait_exit(), 0);
        EXPECT_EQ(first.standard_output().find("error"), std::string::npos) << first.standard_output();
    }
    // A run folder that cannot be used (as for a user who is not root, whose
    // cache folder cannot be used either): the reason alone, in one line.
    {
        service_sandbox sandbox;
        write_text(sandbox.lock_file().parent_path(), "not a folder");
        service_process program(sandbox, {{"--cache-dir", (sandbox.lock_file().parent_path() / "cache").string()}});
        ASSERT_EQ(program.wait_exit(), 255);
        const auto errors = lines_with(program.standard_error(), ": error: ");
        ASSERT_EQ(errors.size(), 1u) << program.standard_error();
        EXPECT_TRUE(lines_with(program.standard_error(), ": warning: ").empty()) << program.standard_error();
        EXPECT_NE(errors.front().find("Failed to start: the folder '" + sandbox.lock_file().parent_path().string() +
                                      "' cannot be used: Not a directory."),
                  std::string::npos)
            << errors.front();
    }
    // A run folder of another user: the cause and the fix.
    {
        service_sandbox sandbox;
        const auto folder = sandbox.lock_file().parent_path();
        std::filesystem::create_directories(folder);
        const uid_t other = ::geteuid() == 0 ? 65534 : 0;
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(folder.c_str(), other, static_cast<gid_t>(-1)), 0);
        }
        service_process program(sandbox, {});
        ASSERT_EQ(program.wait_exit(), 255);
        const auto errors = lines_with(program.standard_error(), ": error: Failed");
        ASSERT_EQ(errors.size(), 1u) << program.standard_error();
        if (::geteuid() == 0) {
            EXPECT_NE(errors.front().find("Failed to start: the folder '" + folder.string() + "' belongs to uid 65534, "
                                          "not to the service's user (uid 0)"),
                      std::string::npos)
                << errors.front();
            EXPECT_NE(errors.front().find("Remove the folder (as root: rm -r '" + folder.string() +
                                          "'), then start the service again."),
                      std::string::npos)
                << errors.front();
            // Not a remedy: the folder's owner is no user to run the service as.
            EXPECT_EQ(errors.front().find("start the service as uid"), std::string::npos) << errors.front();
        }
    }
}

TEST(service_messages, a_cache_folder_that_cannot_be_used_gives_one_warning_at_the_default_level)
{
    service_sandbox sandbox;
    const auto file = sandbox.root() / "a-file";
    write_text(file, "");
    // A file on its path; a folder of /proc, which access() passes for root
    // but where nothing can be made.
    const std::pair<std::filesystem::path, std::string> cases[] = {
        {file / "cache", "' cannot be used ('" + file.string() + "' is not a folder)"},
        {"/proc/orv-gentl-cache", "' cannot be used ('/proc/orv-gentl-cache' cannot be made: "},
    };
    for (const auto& [folder, reason] : cases) {
        SCOPED_TRACE(folder.string());
        service_process program(sandbox, {{"--cache-dir", folder.string()}});
        ASSERT_TRUE(program.wait_listening()) << program.standard_error();
        program.signal(SIGTERM);
        ASSERT_EQ(program.wait_exit(), 0);
        const auto warnings = lines_with(program.standard_error(), ": warning: ");
        ASSERT_EQ(warnings.size(), 1u) << program.standard_error();
        EXPECT_NE(warnings.front().find("The cache folder '" + folder.string() + reason), std::string::npos)
            << warnings.front();
    }
    // A folder that can be made is not made by the check.
    const auto later = sandbox.root() / "later/cache";
    service_process program(sandbox, {{"--cache-dir", later.string()}});
    ASSERT_TRUE(program.wait_listening()) << program.standard_error();
    program.signal(SIGTERM);
    ASSERT_EQ(program.wait_exit(), 0);
    EXPECT_TRUE(lines_with(program.standard_error(), ": warning: ").empty()) << program.standard_error();
    EXPECT_FALSE(std::filesystem::exists(sandbox.root() / "later"));
}

TEST(service_messages, a_log_file_that_cannot_be_made_gives_one_warning_at_the_default_level_from_each_source)
{
    service_sandbox sandbox;
    const auto file = sandbox.root() / "a-file";
    write_text(file, "");
    // Below a plain file, where no folder can be made, whatever the user.
    const std::string log_file = (file / "logs/service.log").string();
    struct row {
        const char* name;
        std::vector<std::string> arguments;
        const char* debug_file_variable;
        std::string property_file_text; // ORV_GENTL_U3V_PROP_INIT's file
    };
    const row rows[] = {
        {"command_line", {"--log-file", log_file}, nullptr, {}},
        {"environment", {}, log_file.c_str(), {}},
        {"property_file", {}, nullptr, R"({"service_log_file": ")" + log_file + R"("})"},
        {"settings_file", {}, nullptr, {}},
    };
    const auto props = sandbox.root() / "props.json";
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scoped_env env;
        env.unset("ORV_GENTL_U3V_DEBUG_FILE");
        env.unset("ORV_GENTL_U3V_PROP_INIT");
        if (r.debug_file_variable != nullptr)
            env.set("ORV_GENTL_U3V_DEBUG_FILE", r.debug_file_variable);
        if (!r.property_file_text.empty()) {
            write_text(props, r.property_file_text);
            env.set("ORV_GENTL_U3V_PROP_INIT", props.string());
        }
        std::filesystem::remove(sandbox.settings_file());
        if (std::string_view(r.name) == "settings_file")
            write_text(sandbox.settings_file(), R"({"service_log_file": ")" + log_file + R"("})");
        service_process program(sandbox, service_options{r.arguments});
        ASSERT_TRUE(program.wait_listening()) << program.standard_error();
        program.signal(SIGTERM);
        ASSERT_EQ(program.wait_exit(), 0) << program.standard_error();
        const auto warnings = lines_with(program.standard_error(), "The log file '" + log_file + "'");
        ASSERT_EQ(warnings.size(), 1u) << program.standard_error();
        EXPECT_TRUE(warnings.front().starts_with("orv-gentl-u3v-service: warning: ")) << warnings.front();
        EXPECT_NE(warnings.front().find("' cannot be made or written ("), std::string::npos) << warnings.front();
        EXPECT_NE(warnings.front().find("): logging goes on without it; name a file in a folder the service may "
                                        "write (--log-file, the _DEBUG_FILE variable or the setting "
                                        "service_log_file)"),
                  std::string::npos)
            << warnings.front();
    }
}

TEST(service_messages, settings_that_cannot_be_written_at_stop_give_one_line_at_the_default_level)
{
    service_sandbox sandbox;
    const auto file = sandbox.root() / "a-file";
    write_text(file, "");
    service_process program(sandbox, {{"--serialization-file", (file / "settings.json").string()}});
    ASSERT_TRUE(program.wait_listening()) << program.standard_error();
    program.signal(SIGTERM);
    ASSERT_EQ(program.wait_exit(), 0);
    const auto errors = lines_with(program.standard_error(), "settings.json' cannot be written");
    ASSERT_EQ(errors.size(), 1u) << program.standard_error();
    EXPECT_NE(errors.front().find("the settings of this run are not saved"), std::string::npos) << errors.front();
}

} // namespace

TEST(service_messages, clients_that_send_junk_instead_of_an_announce_cannot_grow_the_log_at_their_rate)
{
    // Each connection that breaks the protocol is one line at most once a
    // second: at the rate a user may connect, a line each would grow the log
    // file without end.
    service_sandbox sandbox;
    service_process program(sandbox, {{"--log-level", "3"}});
    ASSERT_TRUE(program.wait_listening());
    constexpr int clients = 40;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < clients; ++i) {
        const int socket = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        ASSERT_GE(socket, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = sandbox.socket_path().string();
        ASSERT_LT(path.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        constexpr char junk[8]{};
        EXPECT_EQ(::send(socket, junk, sizeof junk, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof junk));
        // Until the service has ended the connection.
        char ignored = 0;
        (void)::recv(socket, &ignored, 1, 0);
        ::close(socket);
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    program.signal(SIGTERM);
    ASSERT_EQ(program.wait_exit(), 0);
    const std::string output = program.standard_output() + program.standard_error();
    const auto lines = lines_with(output, "instead of its announce");
    ASSERT_GE(lines.size(), 1u) << output;
    EXPECT_LE(lines.size(), static_cast<std::size_t>(seconds.count()) + 2) << output;
    EXPECT_NE(lines.back().find("more clients' faults not logged before"), std::string::npos) << lines.back();
}

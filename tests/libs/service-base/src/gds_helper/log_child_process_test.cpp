// Logging set up from the environment in a fresh process: the debug variables
// choose the level and a log file in a folder that does not exist yet, and
// every line matches the file and console patterns byte for byte (apart from
// the time and the source location).
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct child_result {
    int exit_code = -1;
    std::string console;
};

// Runs the child with the environment of this process minus the program's
// own variables, plus `extra`.
child_result run_child(const char* mode, const std::vector<std::string>& extra, const temp_folder& folder)
{
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e)
        if (!std::string_view(*e).starts_with("ORV_GENTL_"))
            env_text.emplace_back(*e);
    env_text.insert(env_text.end(), extra.begin(), extra.end());
    std::vector<char*> env;
    for (auto& text : env_text)
        env.push_back(text.data());
    env.push_back(nullptr);

    const auto console_file = folder / "console.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, console_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string program = LOG_SETUP_CHILD_PATH;
    std::string mode_arg = mode;
    char* argv[] = {program.data(), mode_arg.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    child_result result;
    if (spawned != 0)
        return result;
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    result.console = temp_folder::read(console_file);
    return result;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Replaces the time with "T" and a well-formed source location (file name
// right-aligned to 28 characters, line left-aligned to 4) with "S".
std::string normalised_file_line(const std::string& line)
{
    static const std::regex shape(R"(^\[\d\d:\d\d:\d\d\.\d{6}\](.*\] )\[( *[A-Za-z0-9_.]+):(\d+)( *)\] (.*)$)");
    std::smatch m;
    if (!std::regex_match(line, m, shape) || m[2].length() != 28)
        return "malformed: " + line;
    const auto digits = m[3].length();
    const auto padding = m[4].length();
    if (digits + padding != std::max<std::ptrdiff_t>(digits, 4))
        return "malformed: " + line;
    return "[T]" + m[1].str() + "[S] " + m[5].str();
}

class log_child_process : public testing::TestWithParam<const char*> {};

TEST_P(log_child_process, debug_variables_choose_level_and_a_file_in_a_new_folder)
{
    const std::string mode = GetParam();
    const std::string name = mode == "service" ? "orv-u3vsrv" : "orv-u3vcti";
    temp_folder folder;
    const auto log_file = folder / "not/yet/there/u3v.log";

    const auto result = run_child(GetParam(), {"ORV_GENTL_U3V_DEBUG=2", "ORV_GENTL_U3V_DEBUG_FILE=" + log_file.string()},
                                  folder);
    ASSERT_EQ(result.exit_code, 0);
    ASSERT_TRUE(std::filesystem::is_regular_file(log_file));

    const std::vector<std::string> messages = {
        "[   info] level 2", "[warning] level 3", "[  error] level 4", "[critical] level 5",
        mode == "service" ? "[warning] channel 12 falls back" : "[warning] channel 13 falls back", "[warning] GenICam: Node 'Width' warned"};
    std::vector<std::string> expected_file;
    std::string expected_console;
    for (const auto& message : messages) {
        const auto bracket = message.find("] ");
        expected_file.push_back("[T][" + name + "       def] " + message.substr(0, bracket + 1) + " [S] " +
                                message.substr(bracket + 2));
        expected_console += "[" + name + "       def] " + message + "\n";
    }

    std::vector<std::string> file_lines;
    for (const auto& line : lines_of(temp_folder::read(log_file)))
        file_lines.push_back(normalised_file_line(line));
    EXPECT_EQ(file_lines, expected_file);
    EXPECT_EQ(result.console, expected_console);
}

INSTANTIATE_TEST_SUITE_P(programs, log_child_process, testing::Values("service", "producer"));

// The producer has no standard error of its own to say it on: a debug file
// it cannot make is said once on its console output, whatever the level.
TEST(log_child_process_producer, an_unusable_debug_file_gives_one_warning_whatever_the_level)
{
    temp_folder folder;
    temp_folder::write(folder / "a-file", "");
    const std::string log_file = (folder / "a-file/logs/cti.log").string();
    for (const char* debug : {"", "6", "5", "2"}) {
        SCOPED_TRACE(std::string("ORV_GENTL_U3V_DEBUG=") + debug);
        std::vector<std::string> environment{"ORV_GENTL_U3V_DEBUG_FILE=" + log_file};
        if (*debug != '\0')
            environment.push_back(std::string("ORV_GENTL_U3V_DEBUG=") + debug);
        const auto result = run_child("producer", environment, folder);
        ASSERT_EQ(result.exit_code, 0);
        std::vector<std::string> warnings;
        for (const auto& line : lines_of(result.console))
            if (line.find("The log file '" + log_file + "' cannot be made or written (") != std::string::npos)
                warnings.push_back(line);
        ASSERT_EQ(warnings.size(), 1u) << result.console;
        EXPECT_NE(warnings.front().find("] [warning] "), std::string::npos) << warnings.front();
        EXPECT_NE(warnings.front().find("the _DEBUG_FILE variable or the setting cti_log_file"), std::string::npos)
            << warnings.front();
    }
}

TEST(log_child_process_before_setup, gates_answer_with_the_library_default_logger)
{
    temp_folder folder;
    EXPECT_EQ(run_child("before-setup", {}, folder).exit_code, 0);
}

} // namespace

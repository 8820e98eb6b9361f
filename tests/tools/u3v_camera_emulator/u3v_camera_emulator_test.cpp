// The camera emulator runner as a user starts it: cameras that a command and
// its child processes share, and the command's exit status passed through.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace {

int run(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(u3v_camera_emulator_test, TwoProcessesShareOneCamera)
{
    EXPECT_EQ(run({RUNNER_PATH, "-q", "--serial", "RUN001", "--", PROBE_PATH, "owner", "RUN001"}), 0);
}

TEST(u3v_camera_emulator_test, EveryCameraIsReachable)
{
    EXPECT_EQ(run({RUNNER_PATH, "-q", "--serial", "RUN-A", "--serial", "RUN-B", "--", PROBE_PATH, "control", "RUN-B"}), 0);
    EXPECT_EQ(run({RUNNER_PATH, "-q", "--cameras", "3", "--", PROBE_PATH, "control", "EMU00003"}), 0);
}

TEST(u3v_camera_emulator_test, ExitStatusIsTheCommands)
{
    EXPECT_EQ(run({RUNNER_PATH, "-q", "--", "/bin/sh", "-c", "exit 7"}), 7);
    EXPECT_EQ(run({RUNNER_PATH, "-q", "--serial", "RUN002", "--", PROBE_PATH, "control", "OTHER"}), 2);
    EXPECT_NE(run({RUNNER_PATH, "-q", "--cameras", "0", "--", "/bin/true"}), 0);
    EXPECT_NE(run({RUNNER_PATH, "-q"}), 0);
}

} // namespace

// A program of the build run as a child process, optionally as another user
// (uid, gid and supplementary groups set in the child before exec, which
// needs root), with its standard output and error read as they come. Every
// wait is bounded; the destructor kills (SIGKILL) and reaps a child that still
// runs. For tests that run the test consumer among emulated cameras.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace service_test {

/// The user a child runs as.
struct run_as {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

class program_run {
public:
    /// Starts arguments[0] with the test's environment.
    explicit program_run(std::vector<std::string> arguments, std::optional<run_as> user = std::nullopt);
    ~program_run();
    program_run(const program_run&) = delete;
    program_run& operator=(const program_run&) = delete;

    bool started() const noexcept { return pid_ > 0; }
    pid_t pid() const noexcept { return pid_; }
    /// Reads output until it holds `text` or the limit passes.
    bool wait_for_output(std::string_view text, std::chrono::milliseconds limit);
    /// The exit status once the program ended (its output read to the end;
    /// 128 + signal when a signal ended it), or nothing within the limit.
    std::optional<int> wait_exit(std::chrono::milliseconds limit);
    /// Ends the program now (SIGKILL) and reaps it.
    void kill();
    /// Standard output and error so far, interleaved as written.
    const std::string& output() const noexcept { return output_; }

private:
    bool read_some(std::chrono::milliseconds limit);

    pid_t pid_ = -1;
    int output_fd_ = -1;
    std::string output_;
};

} // namespace service_test

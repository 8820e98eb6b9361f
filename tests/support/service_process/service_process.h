// The real service program run as a child process in a sandbox: standard
// input from /dev/null (as a system service) or a pseudo-terminal (as a user
// at a console), standard output and error into files of the sandbox, the
// environment of the test plus ORV_GENTL_TEST_ROOT. Every wait is bounded; the
// destructor kills and reaps a child that still runs, and the child carries an
// alarm so that it cannot outlive a broken test for long.
#pragma once

#include "support/service_process/service_sandbox.h"

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace service_test {

struct service_options {
    std::vector<std::string> arguments;
    bool on_terminal = false;
    std::string output_name = "service";     // output files: <name>.out and <name>.err in the sandbox
    unsigned long descriptor_limit = 0;      // else the program's soft and hard RLIMIT_NOFILE
    unsigned long soft_descriptor_limit = 0; // the soft one only (at most the hard one, which stays)
    /// The program's alarm, so that it cannot outlive a broken test by much.
    /// Only a service whose test is gone may meet it: the default lies past
    /// the longest time limit a test has (1500 s), since a long test under
    /// ThreadSanitizer on a busy machine runs for minutes with the same
    /// service; a run made longer on purpose sets its own.
    std::chrono::seconds lifetime{1800};
};

class service_process {
public:
    service_process(const service_sandbox& sandbox, service_options options);
    ~service_process();
    service_process(const service_process&) = delete;
    service_process& operator=(const service_process&) = delete;

    pid_t pid() const noexcept { return pid_; }
    /// The descriptors the program holds now.
    std::size_t open_descriptors() const;
    void signal(int signal_number) noexcept;
    /// Until the whole program is stopped by a stop signal (true), or it
    /// ended or the limit passed. kill returns before the stop takes hold:
    /// only one thread is told at first, and the others go on serving until
    /// it runs, which on a busy machine can take long enough to answer a call.
    bool wait_stopped(std::chrono::milliseconds limit = std::chrono::seconds(15));
    /// Until the control socket accepts a connection (true) or the limit passes.
    bool wait_listening(std::chrono::milliseconds limit = std::chrono::seconds(15));
    /// The exit status (128 + signal when a signal ended it), or nothing within the limit.
    std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(15));

    /// What the program wrote to standard output and error so far (files mode).
    std::string standard_output() const;
    std::string standard_error() const;
    /// Both, each under its name: what a test prints when it checks the exit
    /// status (a sanitizer's report goes to standard error).
    std::string output_report() const;

    /// Terminal mode: writes `text` as typed input; reads what the terminal showed.
    void type(const std::string& text);
    /// Reads the terminal until `count` occurrences of `text` were shown or the limit passes.
    bool wait_shown(const std::string& text, std::size_t count,
                    std::chrono::milliseconds limit = std::chrono::seconds(10));
    const std::string& shown() const noexcept { return shown_; }
    std::size_t count_shown(const std::string& text) const;

private:
    void read_terminal(std::chrono::milliseconds limit);

    const service_sandbox& sandbox_;
    std::string output_name_;
    pid_t pid_ = -1;
    int terminal_ = -1;
    std::string shown_;
    std::optional<int> status_;
};

} // namespace service_test

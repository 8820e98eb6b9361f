// A helper program run as a separate process (fork and exec), talked to
// through two pipes: it reports progress as lines on its stdout and ends
// when its stdin closes. Every wait is bounded; the destructor kills and
// reaps a process that is still running, so no test leaves one behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace ipc_rpc_test {

class peer_process {
public:
    /// Starts `program` with `arguments`; the child gets an alarm of
    /// `lifetime` so that it cannot outlive a broken test for long.
    peer_process(const std::string& program, const std::vector<std::string>& arguments,
                 std::chrono::seconds lifetime = std::chrono::seconds(30));
    ~peer_process();
    peer_process(const peer_process&) = delete;
    peer_process& operator=(const peer_process&) = delete;

    pid_t pid() const noexcept { return pid_; }
    /// The next line of the child's stdout without its newline; empty when
    /// none arrived within `limit` or the child closed its stdout.
    std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(10));
    /// Closes the child's stdin, asking it to end.
    void close_input() noexcept;
    void kill(int signal) noexcept;
    /// The exit status (128 + signal for a signal), or nothing when the child
    /// has not ended within `limit`.
    std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string buffered_;
};

} // namespace ipc_rpc_test

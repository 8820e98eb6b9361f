// Spawning, reading from and reaping a helper process.
#include "support/ipc_rpc/peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

namespace ipc_rpc_test {

peer_process::peer_process(const std::string& program, const std::vector<std::string>& arguments,
                           std::chrono::seconds lifetime)
{
    int to_child[2];
    int from_child[2];
    // O_CLOEXEC drops the original pipe ends at exec, while the dup2 copies stay open. Without it
    // the child would keep a write end of its own stdin and never see it close.
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // Built before the fork because allocating in the child is not async-signal-safe. The entries
    // borrow the callers' strings.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    // The alarm survives execv. A program that cannot be executed shows up as exit status 127 in
    // wait().
    if (pid_ == 0) {
        // Only async-signal-safe calls between fork and exec: the parent may
        // run threads.
        ::dup2(to_child[0], STDIN_FILENO);
        ::dup2(from_child[1], STDOUT_FILENO);
        ::alarm(static_cast<unsigned>(lifetime.count()));
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    input_ = to_child[1];
    output_ = from_child[0];
}

peer_process::~peer_process()
{
    close_input();
    if (pid_ > 0) {
        kill(SIGKILL);
        wait(std::chrono::seconds(10));
    }
    if (output_ >= 0)
        ::close(output_);
}

std::optional<std::string> peer_process::read_line(std::chrono::milliseconds limit)
{
    // Fixed once, so interrupted polls and partial lines do not extend the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // One read may bring several lines: from "ready\nblocked\n" this call returns "ready" and
        // the next returns "blocked" without polling.
        if (const auto newline = buffered_.find('\n'); newline != std::string::npos) {
            std::string line = buffered_.substr(0, newline);
            buffered_.erase(0, newline + 1);
            return line;
        }
        // Rounds down to whole milliseconds; stopping at zero also keeps a negative timeout, which
        // means no limit, away from poll.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd readable{output_, POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        char chunk[256];
        const ssize_t got = ::read(output_, chunk, sizeof chunk);
        if (got <= 0)
            return std::nullopt;
        buffered_.append(chunk, static_cast<std::size_t>(got));
    }
}

void peer_process::close_input() noexcept
{
    if (input_ >= 0)
        ::close(input_);
    input_ = -1;
}

void peer_process::kill(int signal) noexcept
{
    // After a reap pid_ is -1, which ::kill would take as every process it may signal.
    if (pid_ > 0)
        ::kill(pid_, signal);
}

std::optional<int> peer_process::wait(std::chrono::milliseconds limit)
{
    if (pid_ <= 0)
        return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // The number may be reused once reaped, so it is forgotten; a later wait() returns
            // nothing.
            pid_ = -1;
            // Death by SIGKILL (9) gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (done < 0 && errno != EINTR)
            return std::nullopt;
        // Checked after waitpid, so a zero limit still looks once.
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace ipc_rpc_test

// Running a program of the build as a child, maybe as another user.
#include "support/service_process/program_run.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <thread>

namespace service_test {

program_run::program_run(std::vector<std::string> arguments, std::optional<run_as> user)
{
    int pipe_ends[2] = {-1, -1};
    if (arguments.empty() || ::pipe2(pipe_ends, O_CLOEXEC) != 0)
        return;
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        // Only calls that are safe after fork in a threaded process.
        ::dup2(pipe_ends[1], STDOUT_FILENO);
        ::dup2(pipe_ends[1], STDERR_FILENO);
        if (user && (::setgroups(user->groups.size(), user->groups.data()) != 0 ||
                     ::setresgid(user->gid, user->gid, user->gid) != 0 ||
                     ::setresuid(user->uid, user->uid, user->uid) != 0)) {
            constexpr std::string_view failed = "program_run: cannot become the user asked for\n";
            [[maybe_unused]] const auto written = ::write(STDERR_FILENO, failed.data(), failed.size());
            ::_exit(127);
        }
        ::alarm(300); // never outlive a broken test by much
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipe_ends[1]);
    if (pid_ < 0) {
        ::close(pipe_ends[0]);
        return;
    }
    output_fd_ = pipe_ends[0];
}

program_run::~program_run()
{
    kill();
    if (output_fd_ >= 0)
        ::close(output_fd_);
}

void program_run::kill()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

bool program_run::wait_for_output(std::string_view text, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (output_.find(text) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !read_some(left))
            return output_.find(text) != std::string::npos;
    }
    return true;
}

std::optional<int> program_run::wait_exit(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (read_some(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()))) {
    }
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

bool program_run::read_some(std::chrono::milliseconds limit)
{
    if (output_fd_ < 0 || limit.count() <= 0)
        return false;
    pollfd entry{output_fd_, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(limit.count())) <= 0)
        return false;
    std::array<char, 4096> chunk;
    const ssize_t got = ::read(output_fd_, chunk.data(), chunk.size());
    if (got <= 0)
        return false;
    output_.append(chunk.data(), static_cast<size_t>(got));
    return true;
}

} // namespace service_test

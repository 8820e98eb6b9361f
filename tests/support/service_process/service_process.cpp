// Spawning, watching and reaping the service program.
#include "support/service_process/service_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#ifndef ORV_SERVICE_PROGRAM
#error "ORV_SERVICE_PROGRAM names the service program to run"
#endif

namespace service_test {

namespace {

// The child of a fork makes its system calls directly until it execs. The
// library functions of the same name may run through wrappers that take
// locks (umockdev's preload wraps open, ioctl, read and write; the
// sanitizers wrap most calls), and a lock that another thread of the test
// held at the fork stays held in the child for good: the child hung in its
// first open and the service never started.
int open_directly(const char* path, int flags, mode_t mode = 0)
{
    // A failure gives -1, which move_directly takes as "nothing to move".
    return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

void move_directly(int from, int to)
{
    // dup3 fails when both numbers are equal, so that case is skipped. Flags of 0 leave the copy
    // open across the exec.
    if (from >= 0 && from != to)
        (void)::syscall(SYS_dup3, from, to, 0);
}

std::string read_whole(const std::filesystem::path& file)
{
    // A file that cannot be opened gives an empty string, not an error.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

// Returns as soon as the child is forked; use wait_listening to learn that it serves. A failed
// exec shows up later as exit status 127. The sandbox is kept by reference and must outlive this
// object.
service_process::service_process(const service_sandbox& sandbox, service_options options)
    : sandbox_(sandbox), output_name_(std::move(options.output_name))
{
    const std::string program = ORV_SERVICE_PROGRAM;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    // argv points into `program` and `options`, so neither may change before the child has called
    // execve.
    for (std::string& argument : options.arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const std::string root = sandbox.root().string();
    const std::string out_file = (sandbox.root() / (output_name_ + ".out")).string();
    const std::string err_file = (sandbox.root() / (output_name_ + ".err")).string();

    // The environment is built here: between fork and exec nothing may allocate.
    std::vector<std::string> environment;
    // An inherited root is left out so that the entry appended below is the only one; a lookup
    // taking the first match would otherwise find the old folder.
    for (char** each = environ; *each != nullptr; ++each)
        if (!std::string_view(*each).starts_with("ORV_GENTL_TEST_ROOT="))
            environment.emplace_back(*each);
    environment.push_back("ORV_GENTL_TEST_ROOT=" + root);
    // Pointers are taken only once the vector is complete, since a further push_back could move
    // the strings and leave them dangling.
    std::vector<char*> envp;
    for (std::string& each : environment)
        envp.push_back(each.data());
    envp.push_back(nullptr);

    int terminal_follower = -1;
    // Without on_terminal both ends stay -1, which the code below and wait_exit use to tell the
    // modes apart.
    if (options.on_terminal && ::openpty(&terminal_, &terminal_follower, nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    // The service must not inherit this end: a copy held there would keep the terminal from
    // hanging up when the destructor closes ours.
    if (terminal_ >= 0)
        ::fcntl(terminal_, F_SETFD, FD_CLOEXEC);

    // The service's lifetime, a timer that survives the exec (as alarm's does).
    itimerval lifetime{};
    // A zero it_value would disarm the timer, so a lifetime of 0 becomes 1 second. The child arms
    // it itself because timers are not inherited across fork.
    lifetime.it_value.tv_sec = static_cast<time_t>(std::max<std::chrono::seconds::rep>(options.lifetime.count(), 1));

    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Only direct system calls between fork and exec (see open_directly).
        if (terminal_follower >= 0) {
            (void)::syscall(SYS_setsid);
            (void)::syscall(SYS_ioctl, terminal_follower, TIOCSCTTY, 0);
            // By now the child leads a new session (setsid), which it must do before TIOCSCTTY can
            // make the follower its controlling terminal.
            move_directly(terminal_follower, STDIN_FILENO);
            move_directly(terminal_follower, STDOUT_FILENO);
        } else {
            move_directly(open_directly("/dev/null", O_RDONLY), STDIN_FILENO);
            // O_TRUNC means a second run with the same output_name in one sandbox replaces the
            // first run's output.
            move_directly(open_directly(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
        }
        // Standard error goes to the file in both modes, so standard_error() also works for a run
        // on a terminal.
        move_directly(open_directly(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
        (void)::syscall(SYS_setitimer, ITIMER_REAL, &lifetime, nullptr);
        if (options.descriptor_limit != 0) {
            const rlimit limit{options.descriptor_limit, options.descriptor_limit};
            (void)::syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, &limit, nullptr);
        }
        // Reads the limits after the block above has applied, then lowers or raises only the soft
        // one, capped by the hard one: a request for 4096 under a hard limit of 1024 gives 1024.
        if (rlimit limit{}; options.soft_descriptor_limit != 0 &&
                            ::syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, nullptr, &limit) == 0) {
            limit.rlim_cur = std::min<rlim_t>(options.soft_descriptor_limit, limit.rlim_max);
            (void)::syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, &limit, nullptr);
        }
        (void)::syscall(SYS_execve, program.c_str(), argv.data(), envp.data());
        (void)::syscall(SYS_exit_group, 127);
    }
    // The child has its own copies. Keeping this one open would hide the hangup that follows when
    // the service closes its side.
    if (terminal_follower >= 0)
        ::close(terminal_follower);
}

service_process::~service_process()
{
    // A child whose status is stored has been reaped and needs nothing more; otherwise the wait
    // after SIGKILL keeps it from staying a zombie.
    if (!status_ && pid_ > 0) {
        signal(SIGKILL);
        wait_exit(std::chrono::seconds(10));
    }
    if (terminal_ >= 0)
        ::close(terminal_);
}

std::size_t service_process::open_descriptors() const
{
    std::size_t count = 0;
    std::error_code error;
    // Gives 0 when the folder cannot be read, as after the child was reaped. The service may open
    // or close descriptors while this counts, so compare results only when it is idle.
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++count;
    return count;
}

void service_process::signal(int signal_number) noexcept
{
    // Once the child is reaped its pid may be given to another process, so nothing is sent after
    // status_ is set.
    if (pid_ > 0 && !status_)
        ::kill(pid_, signal_number);
}

bool service_process::wait_stopped(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_ && std::chrono::steady_clock::now() < deadline) {
        // Reported to the parent only once every thread has stopped.
        int status = 0;
        // WUNTRACED makes waitpid report stops as well as exits. Each stop is reported once, so a
        // second wait for the same stop runs until its limit.
        if (::waitpid(pid_, &status, WNOHANG | WUNTRACED) == pid_) {
            if (WIFSTOPPED(status))
                return true;
            // The child has ended and this call reaped it, so the status must be kept here: no
            // later waitpid can fetch it. Exit code 3 is stored as 3, death by SIGKILL (9) as 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

bool service_process::wait_listening(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        // Each probe is a real connection, closed at once, so the service sees a brief client when
        // this succeeds.
        if (socket_accepts(sandbox_.socket_path()))
            return true;
        int status = 0;
        if (!status_ && ::waitpid(pid_, &status, WNOHANG) == pid_)
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // An ended child will not start listening, so give up now instead of using up the limit;
        // wait_exit still returns the stored status.
        if (status_)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::optional<int> service_process::wait_exit(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // A status stored by any of the wait methods is returned at once, so repeated calls agree.
    while (!status_) {
        int status = 0;
        const pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
        if (reaped == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        // Errors other than an interruption, such as having no such child, will not pass with
        // time; the result is then empty.
        if (reaped < 0 && errno != EINTR)
            break;
        // Checked after waitpid, so even a limit of 0 polls the child once.
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        if (terminal_ >= 0)
            read_terminal(std::chrono::milliseconds(5)); // keep the terminal from filling up
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
}

std::string service_process::standard_output() const
{
    // In terminal mode no .out file is opened and the output is collected in shown_ instead.
    return read_whole(sandbox_.root() / (output_name_ + ".out"));
}

std::string service_process::standard_error() const
{
    return read_whole(sandbox_.root() / (output_name_ + ".err"));
}

std::string service_process::output_report() const
{
    return "standard output:\n" + standard_output() + "\nstandard error:\n" + standard_error();
}

void service_process::type(const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        // One write may take only part of the text, so the rest is sent in further rounds. An
        // interruption is retried; any other failure ends the typing without a report to the
        // caller.
        const ssize_t written = ::write(terminal_, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        done += static_cast<std::size_t>(written);
    }
}

void service_process::read_terminal(std::chrono::milliseconds limit)
{
    pollfd readable{terminal_, POLLIN, 0};
    // Waits for the first input only and then takes at most one chunk, so callers loop until they
    // have what they need.
    if (::poll(&readable, 1, static_cast<int>(limit.count())) <= 0)
        return;
    char chunk[512];
    const ssize_t got = ::read(terminal_, chunk, sizeof chunk);
    if (got > 0)
        shown_.append(chunk, static_cast<std::size_t>(got));
}

std::size_t service_process::count_shown(const std::string& text) const
{
    std::size_t count = 0;
    // Matches do not overlap: "aa" is found twice in "aaaa". `text` must not be empty, because the
    // search moves on by its length.
    for (std::size_t at = shown_.find(text); at != std::string::npos; at = shown_.find(text, at + text.size()))
        ++count;
    return count;
}

bool service_process::wait_shown(const std::string& text, std::size_t count, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // `count` is a total since the program started, not since this call, and text already
    // collected counts. To await one more prompt, pass count_shown(text) + 1.
    while (count_shown(text) < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        read_terminal(std::min(left, std::chrono::milliseconds(50)));
    }
    return true;
}

} // namespace service_test

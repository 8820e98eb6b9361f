// The stalled file the closer tests use must never outlive its test: a test
// process killed (out of time) while its closes of the file wait, with a
// forked process of its own that holds a copy, still ends, and so does
// that copy's holder.
#include "support/ipc_rpc/stalled_fuse_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace {

using ipc_rpc::impl_linux::unique_fd;

/// What the killed process tells the test once its closes wait.
struct stalled_report {
    pid_t holder = -1;  // a forked process whose exit waits in the close of its copy
    dev_t file_system = 0;
};

/// Whether `pid` has ended (gone, or a zombie nobody reaps here).
bool ended(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    const auto name_end = line.rfind(')');
    return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'Z';
}

/// Aborts the file system's connection (what a stuck test would need).
void abort_connection(dev_t file_system)
{
    std::ofstream abort("/sys/fs/fuse/connections/" + std::to_string(minor(file_system)) + "/abort");
    abort << "1";
}

[[noreturn]] void hold_stalled_closes(int report)
{
    ipc_rpc_test::stalled_fuse_file stalled;
    if (!stalled.mounted())
        ::_exit(2);
    unique_fd file = stalled.open();
    struct stat about {};
    if (!file || ::fstat(file.get(), &about) != 0)
        ::_exit(3);
    stalled_report said{};
    said.file_system = about.st_dev;
    said.holder = ::fork();
    if (said.holder == 0)
        ::_exit(0); // its exit closes its copy of the file, and waits
    std::thread closing([copy = ::dup(file.get())] { ::close(copy); });
    closing.detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    (void)!::write(report, &said, sizeof said);
    for (;;)
        ::pause();
}

TEST(stalled_fuse_file, a_test_process_killed_while_its_closes_wait_still_ends)
{
    if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "needs root and FUSE to make a file whose close waits";
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    unique_fd reading(ends[0]);
    unique_fd writing(ends[1]);
    const pid_t test = ::fork();
    ASSERT_GE(test, 0);
    if (test == 0)
        hold_stalled_closes(writing.get());
    writing.reset();
    stalled_report said{};
    pollfd readable{reading.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&readable, 1, 30'000), 1);
    if (::read(reading.get(), &said, sizeof said) != static_cast<ssize_t>(sizeof said)) {
        int status = 0;
        (void)::waitpid(test, &status, 0);
        GTEST_SKIP() << "the file system could not be mounted (" << WEXITSTATUS(status) << ")";
    }

    ASSERT_EQ(::kill(test, SIGKILL), 0);
    const unique_fd process(static_cast<int>(::syscall(SYS_pidfd_open, test, 0U)));
    ASSERT_TRUE(process);
    pollfd gone{process.get(), POLLIN, 0};
    const bool test_ended = ::poll(&gone, 1, 15'000) == 1;
    bool holder_ended = false;
    for (int tries = 0; tries < 150 && !holder_ended; ++tries) {
        holder_ended = ended(said.holder);
        if (!holder_ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!test_ended || !holder_ended)
        abort_connection(said.file_system); // so that this program can end
    (void)::waitpid(test, nullptr, 0);
    EXPECT_TRUE(test_ended) << "the killed process waited on in its own closes";
    EXPECT_TRUE(holder_ended) << "the forked copy's holder waited on in its close";
}

} // namespace

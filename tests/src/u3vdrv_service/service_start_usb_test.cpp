// Starting the real service from a test program whose other threads are in
// the middle of a file call. umockdev's preload holds a lock of its own
// around every open; the child of the fork that starts the service inherits
// that lock held and must not wait for it.
#include "support/service_process/service_process.h"
#include "support/service_process/service_sandbox.h"
#include "usb_camera/emulated_bus.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Whether the thread waits inside openat(2) (its number first in
// /proc/.../syscall). Read past the preload, whose lock that thread holds.
bool waits_in_open(pid_t thread)
{
    const std::string path = "/proc/self/task/" + std::to_string(thread) + "/syscall";
    const int fd = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC, 0));
    if (fd < 0)
        return false;
    std::array<char, 64> call{};
    const auto length = ::syscall(SYS_read, fd, call.data(), call.size() - 1);
    (void)::syscall(SYS_close, fd);
    return length > 0 && std::string_view(call.data()).starts_with(std::to_string(SYS_openat) + " ");
}

TEST(service_start_usb_test, a_service_starts_while_another_thread_of_the_test_waits_inside_an_open)
{
    usb_camera::testing::emulated_bus();
    service_test::service_sandbox sandbox;
    const std::string fifo = (sandbox.root() / "waited-for.fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    // A FIFO opened for reading waits for a writer inside the open, where
    // the preload holds its lock.
    std::atomic<pid_t> reader_thread{0};
    std::jthread reader([&] {
        reader_thread = ::gettid();
        const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
    });
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while ((reader_thread == 0 || !waits_in_open(reader_thread)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(waits_in_open(reader_thread)) << "the reader did not wait inside its open";

    service_test::service_process service(sandbox, service_test::service_options{{"--log-level", "2"}});
    // The writer is opened past the preload (whose lock the reader holds),
    // and the reader goes on.
    const int writer = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, fifo.c_str(), O_WRONLY | O_CLOEXEC, 0));
    if (writer < 0) {
        reader.detach();  // waits for ever: the program ends with the failure
        FAIL() << "the FIFO did not open for writing";
    }
    reader.join();
    ::close(writer);

    EXPECT_TRUE(service.wait_listening(30s)) << service.standard_output() << service.standard_error();
}

} // namespace

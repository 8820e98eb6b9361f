// The request journal's file and line format.
#include "usb_camera/request_journal.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace usb_camera {

request_journal* request_journal::get()
{
    // Made once and kept for the process's life: nodes of every testbed
    // write to it, also while the process ends.
    static request_journal* const journal = []() -> request_journal* {
        const char* path = std::getenv("ORV_USB_JOURNAL");
        if (path == nullptr || *path == '\0') {
            return nullptr;
        }
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        return fd < 0 ? nullptr : new request_journal(fd);
    }();
    return journal;
}

std::string request_journal::stamped(std::string_view text)
{
    timespec wall{};
    timespec monotonic{};
    ::clock_gettime(CLOCK_REALTIME, &wall);
    ::clock_gettime(CLOCK_MONOTONIC, &monotonic);
    tm utc{};
    ::gmtime_r(&wall.tv_sec, &utc);
    std::string line = fmt::format("{:02}:{:02}:{:02}.{:06} [{}.{:06}] {}/{} {}\n", utc.tm_hour, utc.tm_min,
                                   utc.tm_sec, wall.tv_nsec / 1000, monotonic.tv_sec, monotonic.tv_nsec / 1000,
                                   ::getpid(), static_cast<long>(::syscall(SYS_gettid)), text);
    return line;
}

std::string request_journal::write(std::string_view text)
{
    std::string line = stamped(text);
    append(line);
    line.pop_back();
    return line;
}

void request_journal::write_group(std::string_view heading, const std::vector<std::string>& lines)
{
    std::string text = stamped(heading);
    for (const std::string& line : lines) {
        text += "    " + line + "\n";
    }
    append(text);
}

void request_journal::append(const std::string& text)
{
    // One write per line or group: appends of several processes never interleave inside one.
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        written += static_cast<size_t>(n);
    }
}

} // namespace usb_camera

// Waiting for room in the uevent listeners' sockets (see the header).
#include "usb_camera/uevent_listeners.h"

#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace usb_camera {
namespace {

// The sockets umockdev sends each uevent to (the same pattern as its sender).
std::vector<std::string> listener_sockets(const std::string& root_dir)
{
    std::vector<std::string> paths;
    glob_t found{};
    const std::string pattern = root_dir + "/event[0-9]*";
    if (::glob(pattern.c_str(), 0, nullptr, &found) == 0) {
        for (size_t i = 0; i < found.gl_pathc; ++i)
            paths.emplace_back(found.gl_pathv[i]);
    }
    ::globfree(&found);
    return paths;
}

} // namespace

std::expected<void, std::string> wait_for_uevent_room(const std::string& root_dir, std::chrono::milliseconds patience)
{
    for (const std::string& path : listener_sockets(root_dir)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof(address.sun_path))
            continue;  // umockdev cannot reach it either
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        // A datagram socket connected to a listener polls writable exactly
        // while the listener's queue takes one more datagram: nothing is sent.
        const int probe = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (probe < 0)
            return std::unexpected(
                fmt::format("no socket to look at the uevent listener {}: {}", path, std::strerror(errno)));
        int ready = 1;  // a listener that cannot be reached: its process ended (umockdev drops the path)
        if (::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
            pollfd room{probe, POLLOUT, 0};
            do {
                ready = ::poll(&room, 1, static_cast<int>(patience.count()));
            } while (ready < 0 && errno == EINTR);
        }
        ::close(probe);
        if (ready == 0)
            return std::unexpected(fmt::format("the uevent listener {} read none of its full queue of events in "
                                               "{} ms: a process of the bus stopped reading them",
                                               path, patience.count()));
    }
    return {};
}

std::expected<uevent_sends_held, std::string> uevent_sends_held::hold(const std::string& root_dir)
{
    const std::string path = root_dir + "/" + uevent_sends_lock_name;
    // Readable by every user: a listener of another user (a service started
    // as root beside a test of another user) takes it shared.
    const int lock = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0)
        return std::unexpected(fmt::format("cannot open {}: {}", path, std::strerror(errno)));
    while (::flock(lock, LOCK_EX) != 0) {
        if (errno != EINTR) {
            const int error = errno;
            ::close(lock);
            return std::unexpected(fmt::format("cannot lock {}: {}", path, std::strerror(error)));
        }
    }
    return uevent_sends_held(lock);
}

uevent_sends_held::~uevent_sends_held()
{
    if (lock_ >= 0)
        ::close(lock_); // lets the lock go
}

} // namespace usb_camera

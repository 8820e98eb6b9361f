// Per-open readiness FIFOs of an emulated device node.
#include "usb_camera/readiness_fifos.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <memory>
#include <set>
#include <string_view>
#include <utility>

namespace usb_camera {
namespace {

// Small, so that keeping a FIFO full (not writable) costs little.
constexpr size_t readiness_fifo_size = 4096;

struct directory_closer {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using directory = std::unique_ptr<DIR, directory_closer>;

/// The descriptor numbers listed in /proc/<pid>/fd (empty when unreadable).
std::vector<int> descriptors_of(const std::string& fd_dir)
{
    std::vector<int> numbers;
    directory dir{::opendir(fd_dir.c_str())};
    if (!dir) {
        return numbers;
    }
    const int own = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
        int number = -1;
        const std::string_view name = entry->d_name;
        if (std::from_chars(name.data(), name.data() + name.size(), number).ec == std::errc{} && number != own) {
            numbers.push_back(number);
        }
    }
    return numbers;
}

std::string link_target(const std::string& link)
{
    std::array<char, 4096> target{};
    const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
    return length > 0 ? std::string(target.data(), static_cast<size_t>(length)) : std::string{};
}

/// The inode of the socket behind a descriptor of this process, 0 for anything
/// else. Read from /proc, not with fstat: the number may serve another
/// thread's file by now, and fstat would count as a use of that file (which
/// ThreadSanitizer reports as racing its creation).
ino_t connection_inode(int fd)
{
    const std::string target = link_target("/proc/self/fd/" + std::to_string(fd));
    unsigned long inode = 0;
    if (!target.starts_with("socket:[") ||
        std::from_chars(target.data() + 8, target.data() + target.size(), inode).ec != std::errc{}) {
        return 0;
    }
    return static_cast<ino_t>(inode);
}

/// Whether the descriptor is an unnamed Unix socket connected to `path`.
bool connected_to(int fd, const std::string& path)
{
    sockaddr_un own{};
    socklen_t own_length = sizeof own;
    sockaddr_un peer{};
    socklen_t peer_length = sizeof peer;
    return ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &own_length) == 0 && own.sun_family == AF_UNIX &&
           own_length <= offsetof(sockaddr_un, sun_path) &&
           ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) == 0 &&
           peer_length > offsetof(sockaddr_un, sun_path) &&
           std::strncmp(peer.sun_path, path.c_str(), sizeof peer.sun_path) == 0;
}

bool hung_up(int connection)
{
    pollfd polled{connection, POLLRDHUP, 0};
    return ::poll(&polled, 1, 0) == 1 && (polled.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

} // namespace

readiness_fifos::readiness_fifos(std::string path, std::string socket_path)
    : path_(std::move(path)), socket_path_(std::move(socket_path))
{
    add_fifo();
}

readiness_fifos::~readiness_fifos()
{
    for (auto& [id, f] : fifos_) {
        ::close(f.fd);
    }
    if (!retired_) {
        ::unlink(path_.c_str());
    }
}

void readiness_fifos::retire()
{
    if (!retired_) {
        ::unlink(path_.c_str());
    }
    retired_ = true;
    // Nothing opens the FIFO that was at the path any more: it goes once no
    // known client holds it (one that opened it unnoticed has it adopted
    // again). Kept, each camera that left the bus held a descriptor in the
    // test's process until the testbed went.
    at_path_ = no_fifo;
    refresh();
}

bool readiness_fifos::add_fifo()
{
    if (retired_) {
        return false;
    }
    // Made aside and renamed over the path: an open sees the old FIFO or the
    // new one, never no file.
    const std::string fresh = path_ + ".next";
    ::unlink(fresh.c_str());
    if (::mkfifo(fresh.c_str(), 0666) != 0) {
        return false;
    }
    fifo made;
    made.fd = ::open(fresh.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    struct stat status{};
    if (made.fd < 0 || ::fstat(made.fd, &status) != 0) {
        if (made.fd >= 0) {
            ::close(made.fd);
        }
        ::unlink(fresh.c_str());
        return false;
    }
    made.device = status.st_dev;
    made.inode = status.st_ino;
    made_.emplace(made.device, made.inode);
    ::fcntl(made.fd, F_SETPIPE_SZ, static_cast<int>(readiness_fifo_size));
    apply_access(fresh);
    made.ready = true;
    set_fifo(made, false);
    if (::rename(fresh.c_str(), path_.c_str()) != 0) {
        ::close(made.fd);
        ::unlink(fresh.c_str());
        return false;
    }
    at_path_ = next_id_++;
    fifos_.emplace(at_path_, made);
    return true;
}

readiness_fifos::fifo_id readiness_fifos::adopt_fifo(const std::string& descriptor_path, dev_t device, ino_t inode)
{
    // A FIFO given up while a client that had just opened it was not known
    // yet: opened again through that client's descriptor, it is the same pipe.
    // Never another node's (addresses come round every 126 plug-ins): filled
    // here, it would silence a file whose request that node has ended.
    if (!made_.contains({device, inode})) {
        return no_fifo;
    }
    fifo adopted;
    adopted.fd = ::open(descriptor_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    struct stat status{};
    if (adopted.fd < 0 || ::fstat(adopted.fd, &status) != 0 || status.st_dev != device || status.st_ino != inode) {
        if (adopted.fd >= 0) {
            ::close(adopted.fd);
        }
        return no_fifo;
    }
    adopted.device = device;
    adopted.inode = inode;
    // Its content is unknown: drained here, filled again by refresh unless wanted.
    adopted.ready = false;
    set_fifo(adopted, true);
    const fifo_id id = next_id_++;
    fifos_.emplace(id, adopted);
    return id;
}

void readiness_fifos::set_access(const node_access& access)
{
    access_ = access;
    apply_access(path_);
}

void readiness_fifos::apply_access(const std::string& path) const
{
    if (!access_)
        return;
    // Owner first: a change of owner may clear mode bits.
    (void)::chown(path.c_str(), access_->owner, access_->group);
    (void)::chmod(path.c_str(), access_->mode);
}

void readiness_fifos::find_connection(client_fifos& client) const
{
    // umockdev has just accepted the client's connection on this thread, and
    // only this thread closes connections: among this process's sockets bound
    // to the node's path, the client's is the one no other client has. A
    // hung-up one may also be a forgotten client's that umockdev has not
    // closed yet.
    std::vector<int> live;
    bool any_hung_up = false;
    for (const int fd : descriptors_of("/proc/self/fd")) {
        const ino_t inode = connection_inode(fd);
        if (inode == 0) {
            continue;
        }
        if (connected_to(fd, socket_path_)) {
            // The file end of a connection, for a file of this process:
            // umockdev's preload makes it inheritable, so a program this
            // process starts (a service started again) kept it after the
            // file's close, and the file counted as open (its claims held,
            // its readiness tied to it) as long as that program ran. libusb
            // opens the file itself close-on-exec; its connection follows.
            if (const int flags = ::fcntl(fd, F_GETFD); flags >= 0 && (flags & FD_CLOEXEC) == 0) {
                ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
            }
            continue;
        }
        const bool known = std::ranges::any_of(
            clients_, [&](const auto& entry) { return entry.second.connection_inode == inode; });
        sockaddr_un address{};
        socklen_t length = sizeof address;
        int listening = 0;
        socklen_t flag_length = sizeof listening;
        if (known || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            address.sun_family != AF_UNIX || length <= offsetof(sockaddr_un, sun_path) ||
            std::strncmp(address.sun_path, socket_path_.c_str(), sizeof address.sun_path) != 0 ||
            ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flag_length) != 0 || listening != 0) {
            continue;
        }
        if (hung_up(fd)) {
            any_hung_up = true;
        } else {
            live.push_back(fd);
        }
    }
    if (live.size() != 1) {
        // None live: the client closed its file already. Several: cannot be told.
        client.released = live.empty() && any_hung_up;
        return;
    }
    // Not duplicated: a descriptor of ours would outlive the connection in
    // the test's process. umockdev closes it once the client is gone (not
    // always before it reports the client disconnected), and the inode tells
    // the number's later use from it.
    ucred peer{};
    socklen_t peer_length = sizeof peer;
    if (::getsockopt(live.front(), SOL_SOCKET, SO_PEERCRED, &peer, &peer_length) != 0) {
        return;
    }
    client.connection = live.front();
    client.connection_inode = connection_inode(live.front());
    client.process = peer.pid;
}

std::map<readiness_fifos::fifo_id, size_t> readiness_fifos::fifos_held_by(pid_t process)
{
    std::map<fifo_id, size_t> held;
    const bool ourselves = process == ::getpid();
    const std::string fd_dir = "/proc/" + std::to_string(process) + "/fd";
    const std::string deleted = path_ + " (deleted)";
    for (const int fd : descriptors_of(fd_dir)) {
        // Our own ends of the FIFOs are not a client's.
        if (ourselves && std::ranges::any_of(fifos_, [&](const auto& entry) { return entry.second.fd == fd; })) {
            continue;
        }
        const std::string link = fd_dir + "/" + std::to_string(fd);
        const std::string target = link_target(link);
        struct stat status{};
        if ((target != path_ && target != deleted) || ::stat(link.c_str(), &status) != 0 || !S_ISFIFO(status.st_mode)) {
            continue;
        }
        const auto found = std::ranges::find_if(fifos_, [&](const auto& entry) {
            return entry.second.device == status.st_dev && entry.second.inode == status.st_ino;
        });
        const fifo_id id =
            found != fifos_.end() ? found->first : adopt_fifo(link, status.st_dev, status.st_ino);
        if (id != no_fifo) {
            ++held[id];
        }
    }
    return held;
}

void readiness_fifos::identify(client_fifos& client)
{
    find_connection(client);
    std::map<fifo_id, size_t> held;
    if (client.process > 0) {
        held = fifos_held_by(client.process);
    }
    // After the scan: a file missing from it has hung up its connection by
    // now (the preload closes the connection first), so every client still
    // counted below held its FIFO during the scan.
    note_released();

    // The process's files on each FIFO, less those of its other clients
    // known to hold it: what is left holds the new client's file.
    std::map<fifo_id, size_t> unclaimed = held;
    for (const auto& [id, other] : clients_) {
        if (&other == &client || !other.settled || other.released || other.process != client.process) {
            continue;
        }
        if (auto found = unclaimed.find(other.fifos.front()); found != unclaimed.end() && found->second > 0) {
            --found->second;
        }
    }
    std::vector<fifo_id> candidates;
    for (const auto& [id, count] : unclaimed) {
        if (count > 0) {
            candidates.push_back(id);
        }
    }
    if (candidates.size() == 1) {
        client.settled = true;
    } else if (candidates.empty()) {
        for (const auto& [id, count] : held) {
            candidates.push_back(id);
        }
    }
    client.fifos = std::move(candidates);

    std::string held_names;
    for (const auto& [id, count] : held) {
        held_names += fmt::format("{}{}x{}", held_names.empty() ? "" : " ", fifo_name(id), count);
    }
    client.evidence = fmt::format("its process held [{}], {} at the path", held_names, fifo_name(at_path_));
    // The next open gets a FIFO of its own.
    if (client.process == 0 || held.contains(at_path_)) {
        add_fifo();
    }
}

std::string readiness_fifos::fifo_name(fifo_id id) const
{
    const auto found = fifos_.find(id);
    return found == fifos_.end() ? fmt::format("fifo{}(gone)", id)
                                 : fmt::format("fifo{}(ino {})", id, static_cast<unsigned long>(found->second.inode));
}

std::string readiness_fifos::describe(client_id client) const
{
    const auto found = clients_.find(client);
    if (found == clients_.end()) {
        return "not known to the readiness";
    }
    const client_fifos& c = found->second;
    std::string fifos;
    for (const fifo_id id : c.fifos) {
        fifos += fmt::format("{}{}", fifos.empty() ? "" : " ", fifo_name(id));
    }
    return fmt::format("pid {} conn {}/ino {} wakes [{}]{}{}{}", c.process, c.connection,
                       static_cast<unsigned long>(c.connection_inode), c.fifos.empty() ? "every FIFO" : fifos,
                       c.settled ? " settled" : "", c.ready ? " ready" : "", c.released ? " released" : "");
}

std::string readiness_fifos::identification(client_id client) const
{
    const auto found = clients_.find(client);
    return found == clients_.end() ? std::string{} : found->second.evidence;
}

void readiness_fifos::note_client(client_id client)
{
    auto [entry, fresh] = clients_.try_emplace(client);
    if (fresh) {
        identify(entry->second);
    }
    note_released();
    refresh();
}

void readiness_fifos::note_released()
{
    for (auto& [id, client] : clients_) {
        if (!client.released && client.connection >= 0 && connection_closed(client)) {
            client.released = true;
        }
        // Listed again until forgotten (the owner skips the client whose ioctl it is handling).
        if (client.released && std::ranges::find(released_, id) == released_.end()) {
            released_.push_back(id);
        }
    }
}

bool readiness_fifos::connection_closed(const client_fifos& client)
{
    return connection_inode(client.connection) != client.connection_inode || hung_up(client.connection);
}

void readiness_fifos::forget_client(client_id client)
{
    const auto found = clients_.find(client);
    if (found == clients_.end()) {
        return;
    }
    clients_.erase(found);
    std::erase(released_, client);
    refresh();
}

std::vector<readiness_fifos::client_id> readiness_fifos::released_clients()
{
    note_released();
    return std::exchange(released_, {});
}

void readiness_fifos::set_ready(client_id client, bool ready)
{
    const auto found = clients_.find(client);
    if (found == clients_.end() || found->second.ready == ready) {
        return;
    }
    found->second.ready = ready;
    refresh();
}

void readiness_fifos::refresh()
{
    bool every_referenced = false;
    bool every_wanted = false;
    std::set<fifo_id> referenced;
    std::set<fifo_id> wanted;
    for (const auto& [id, client] : clients_) {
        if (client.fifos.empty()) {
            every_referenced = true;
            every_wanted = every_wanted || client.ready;
            continue;
        }
        referenced.insert(client.fifos.begin(), client.fifos.end());
        if (client.ready) {
            wanted.insert(client.fifos.begin(), client.fifos.end());
        }
    }
    for (auto at = fifos_.begin(); at != fifos_.end();) {
        // Neither at the path nor held by a known client: it can go (a
        // client not known yet that holds it has it adopted again).
        if (at->first != at_path_ && !every_referenced && !referenced.contains(at->first)) {
            ::close(at->second.fd);
            at = fifos_.erase(at);
            continue;
        }
        set_fifo(at->second, every_wanted || wanted.contains(at->first));
        ++at;
    }
}

void readiness_fifos::set_fifo(fifo& f, bool ready)
{
    // Writable while drained: libusb's poll wakes up. Filled: it sleeps.
    if (ready == f.ready || f.fd < 0) {
        return;
    }
    std::array<char, readiness_fifo_size> buffer{};
    if (ready) {
        while (::read(f.fd, buffer.data(), buffer.size()) > 0) {
        }
    } else {
        while (::write(f.fd, buffer.data(), buffer.size()) > 0) {
        }
    }
    f.ready = ready;
}

} // namespace usb_camera

// Per-open readiness FIFOs of an emulated device node.
#include "usb_camera/readiness_fifos.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace usb_camera {
namespace {

// Small, so that keeping a FIFO full (not writable) costs little.
constexpr size_t readiness_fifo_size = 4096;

} // namespace

readiness_fifos::readiness_fifos(std::string path) : path_(std::move(path))
{
    inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    add_fifo();
}

readiness_fifos::~readiness_fifos()
{
    for (fifo& f : fifos_) {
        if (f.fd >= 0) {
            ::close(f.fd);
        }
    }
    if (inotify_fd_ >= 0) {
        ::close(inotify_fd_);
    }
    ::unlink(path_.c_str());
}

bool readiness_fifos::add_fifo()
{
    // Made aside and renamed over the path: an open sees the old FIFO or the
    // new one, never no file.
    const std::string fresh = path_ + ".next";
    ::unlink(fresh.c_str());
    if (::mkfifo(fresh.c_str(), 0666) != 0) {
        return false;
    }
    fifo made;
    made.fd = ::open(fresh.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (made.fd < 0) {
        ::unlink(fresh.c_str());
        return false;
    }
    ::fcntl(made.fd, F_SETPIPE_SZ, static_cast<int>(readiness_fifo_size));
    apply_access(fresh);
    made.ready = true;
    set_fifo(made, false);
    // Watched after our own open, so that only the clients' opens count.
    if (inotify_fd_ >= 0) {
        made.watch = ::inotify_add_watch(inotify_fd_, fresh.c_str(), IN_OPEN | IN_CLOSE);
    }
    if (::rename(fresh.c_str(), path_.c_str()) != 0) {
        ::close(made.fd);
        ::unlink(fresh.c_str());
        return false;
    }
    fifos_.push_back(made);
    return true;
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

void readiness_fifos::read_events()
{
    if (inotify_fd_ < 0) {
        return;
    }
    alignas(inotify_event) std::array<char, 4096> buffer;
    for (;;) {
        const ssize_t got = ::read(inotify_fd_, buffer.data(), buffer.size());
        if (got <= 0) {
            break;
        }
        for (size_t at = 0; at + sizeof(inotify_event) <= static_cast<size_t>(got);) {
            inotify_event event;
            std::memcpy(&event, buffer.data() + at, sizeof event);
            at += sizeof(inotify_event) + event.len;
            for (fifo& f : fifos_) {
                if (f.watch != event.wd) {
                    continue;
                }
                if ((event.mask & IN_OPEN) != 0) {
                    ++f.opens;
                }
                if ((event.mask & IN_CLOSE) != 0) {
                    ++f.closes;
                }
            }
        }
    }
    // The FIFO at the path has been opened: the next open gets a new one.
    if (!fifos_.empty() && fifos_.back().opens > 0) {
        add_fifo();
    }
}

void readiness_fifos::settle(client_fifos& client)
{
    std::vector<size_t> candidates;
    for (size_t i = 0; i < fifos_.size(); ++i) {
        if (fifos_[i].fd >= 0 && fifos_[i].opens > fifos_[i].tied) {
            candidates.push_back(i);
        }
    }
    if (candidates.size() == 1) {
        ++fifos_[candidates.front()].tied;
        client.settled = true;
    }
    client.fifos = std::move(candidates);
}

void readiness_fifos::note_client(client_id client)
{
    read_events();
    client_fifos& state = clients_[client];
    if (!state.settled) {
        settle(state);
    }
    // Files released: a FIFO that nobody holds open any more releases the
    // clients tied to it alone.
    for (size_t i = 0; i < fifos_.size(); ++i) {
        fifo& f = fifos_[i];
        if (f.fd < 0 || f.opens == 0 || f.closes < f.opens) {
            continue;
        }
        for (auto& [id, other] : clients_) {
            if (other.settled && other.fifos.size() == 1 && other.fifos.front() == i &&
                std::ranges::find(released_, id) == released_.end()) {
                released_.push_back(id);
            }
        }
    }
    refresh();
}

void readiness_fifos::forget_client(client_id client)
{
    const auto found = clients_.find(client);
    if (found == clients_.end()) {
        return;
    }
    if (found->second.settled) {
        --fifos_[found->second.fifos.front()].tied;
    }
    clients_.erase(found);
    std::erase(released_, client);
    refresh();
}

std::vector<readiness_fifos::client_id> readiness_fifos::released_clients()
{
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
    std::vector<bool> wanted(fifos_.size(), false);
    std::vector<bool> referenced(fifos_.size(), false);
    for (const auto& [id, client] : clients_) {
        if (client.fifos.empty()) {
            std::fill(referenced.begin(), referenced.end(), true);
            if (client.ready) {
                std::fill(wanted.begin(), wanted.end(), true);
            }
            continue;
        }
        for (size_t i : client.fifos) {
            referenced[i] = true;
            if (client.ready) {
                wanted[i] = true;
            }
        }
    }
    for (size_t i = 0; i < fifos_.size(); ++i) {
        fifo& f = fifos_[i];
        if (f.fd < 0) {
            continue;
        }
        // Neither at the path nor held by anybody: it can go.
        if (i + 1 != fifos_.size() && !referenced[i] && f.closes >= f.opens) {
            if (f.watch >= 0) {
                ::inotify_rm_watch(inotify_fd_, f.watch);
            }
            ::close(f.fd);
            f.fd = -1;
            continue;
        }
        set_fifo(f, wanted[i]);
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

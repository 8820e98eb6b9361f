// The readiness of one emulated device node, per opening file as the kernel
// keeps it. libusb polls a usbfs file for "writable" to learn that a URB can
// be reaped; under umockdev that file is whatever lies at the node's path in
// the testbed. One FIFO for everybody would wake every process that opened
// the camera whenever any of them has a URB ready. So each open gets a FIFO
// of its own: the FIFO at the path is replaced by a fresh one as soon as
// somebody opened it, and inotify's open and close events on each FIFO tell
// which umockdev client holds which FIFO and when its file is released
// (the kernel drops a usbfs file's claims at that moment, even when its
// process was killed).
//
// When opens cannot be told apart (two opens of one FIFO, or clients that
// connect in another order than they opened), a client is tied to every
// FIFO it may hold: it then wakes more than it needs, never less.
//
// Threads: every member runs under the owning node's lock.
#pragma once

#include <cstddef>
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace usb_camera {

/// Who may open an emulated device node (its file's mode, owner and group).
struct node_access {
    mode_t mode = 0644;
    uid_t owner = 0;
    gid_t group = 0;
};

class readiness_fifos {
public:
    using client_id = const void*;

    /// Puts the first FIFO at `path` (which must not be in use).
    explicit readiness_fifos(std::string path);
    ~readiness_fifos();
    readiness_fifos(const readiness_fifos&) = delete;
    readiness_fifos& operator=(const readiness_fifos&) = delete;

    bool usable() const { return !fifos_.empty() && fifos_.front().fd >= 0; }

    /// A client appeared (its file was opened just before) or sent an ioctl:
    /// reads the open and close events and ties the client to its FIFO.
    void note_client(client_id client);
    void forget_client(client_id client);
    /// Clients whose file has been released since the last call.
    std::vector<client_id> released_clients();
    /// The client has a URB to reap (or no longer has one).
    void set_ready(client_id client, bool ready);
    /// Mode, owner and group of the FIFO at the path and of every later one,
    /// as a udev rule would set them on a real node (by default: what mkfifo
    /// gives, 0666 less the umask, owned by the testbed's process).
    void set_access(const node_access& access);

private:
    struct fifo {
        int fd = -1;
        int watch = -1;
        size_t opens = 0;
        size_t closes = 0;
        size_t tied = 0;  // clients tied to this FIFO alone
        bool ready = false;
    };
    struct client_fifos {
        std::vector<size_t> fifos;  // empty: not known yet, every FIFO
        bool settled = false;
        bool ready = false;
    };

    bool add_fifo();
    void apply_access(const std::string& path) const;
    void read_events();
    void settle(client_fifos& client);
    void refresh();
    static void set_fifo(fifo& f, bool ready);

    std::string path_;
    std::optional<node_access> access_;
    int inotify_fd_ = -1;
    std::vector<fifo> fifos_;  // the last one lies at the path
    std::map<client_id, client_fifos> clients_;
    std::vector<client_id> released_;
};

} // namespace usb_camera

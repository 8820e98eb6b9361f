// The readiness of one emulated device node, per opening file as the kernel
// keeps it. libusb polls a usbfs file for "writable" to learn that a URB can
// be reaped; under umockdev that file is whatever lies at the node's path in
// the testbed. One FIFO for everybody would wake every process that opened
// the camera whenever any of them has a URB ready. So each open gets a FIFO
// of its own: the FIFO at the path is replaced by a fresh one as soon as a
// client that opened it appears.
//
// Which FIFO a client holds is read, not guessed: umockdev's end of the
// client's connection (a socket of this process, bound to the node's ioctl
// socket path) names the client's process, and that process's descriptors
// name the FIFOs it holds. Counting open and close events cannot do it:
// inotify merges two identical events in a row, so two opens of one FIFO
// close together count as one, and a close then looks like the last one.
// A file's release is read from the same connection: umockdev's preload
// closes it before the file itself, and the peer's hang-up shows at once,
// also for a killed process (the kernel drops a usbfs file's claims and URBs
// at that moment), while umockdev itself notices only later. A copy of the
// connection in another process would hide the release: the preload makes it
// inheritable, so the connections of this process's own files are made
// close-on-exec here (the test process starts services and other programs).
//
// When a client's FIFO cannot be told (several files of one process opened
// together, a process whose descriptors cannot be read), the client is tied
// to every FIFO it may hold: it then wakes more than it needs, never less.
//
// Threads: every member runs under the owning node's lock; note_client runs
// on umockdev's worker thread, which alone closes the connections, and after
// the owner forgot the clients umockdev reports disconnected (their
// descriptor numbers may serve other files by then).
#pragma once

#include <cstddef>
#include <sys/types.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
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

    /// Puts the first FIFO at `path` (which must not be in use); clients of
    /// the node connect to umockdev's socket at `socket_path`.
    readiness_fifos(std::string path, std::string socket_path);
    ~readiness_fifos();
    readiness_fifos(const readiness_fifos&) = delete;
    readiness_fifos& operator=(const readiness_fifos&) = delete;

    bool usable() const { return at_path_ != no_fifo; }

    /// A client appeared (its file was opened just before) or sent an ioctl:
    /// a new client is tied to the FIFO it opened; every client whose file
    /// has been released since is noted (see released_clients).
    void note_client(client_id client);
    void forget_client(client_id client);
    /// Clients whose file has been released since the last call (their
    /// connections are looked at again first).
    std::vector<client_id> released_clients();
    /// The client has a URB to reap (or no longer has one).
    void set_ready(client_id client, bool ready);
    /// The device left: its node is removed from the path (files open on it
    /// stay), and no FIFO is put there any more.
    void retire();
    /// Mode, owner and group of the FIFO at the path and of every later one,
    /// as a udev rule would set them on a real node (by default: what mkfifo
    /// gives, 0666 less the umask, owned by the testbed's process).
    void set_access(const node_access& access);

    /// For the request journal: the client's process, connection and the
    /// FIFOs it wakes ("every" while not known), and what its
    /// identification saw (the FIFOs its process held, the one at the path).
    std::string describe(client_id client) const;
    std::string identification(client_id client) const;

private:
    using fifo_id = unsigned;
    static constexpr fifo_id no_fifo = 0;

    struct fifo {
        int fd = -1;
        dev_t device = 0;
        ino_t inode = 0;
        bool ready = false;
    };
    struct client_fifos {
        int connection = -1;          // umockdev's end of its socket (a descriptor of this process)
        ino_t connection_inode = 0;   // tells that descriptor from a later one of the same number
        pid_t process = 0;
        std::vector<fifo_id> fifos;   // empty: not known, every FIFO
        bool settled = false;         // fifos names the one FIFO it opened
        bool ready = false;
        bool released = false;
        std::string evidence;         // what identify saw, for the request journal
    };

    bool add_fifo();
    fifo_id adopt_fifo(const std::string& descriptor_path, dev_t device, ino_t inode);
    void apply_access(const std::string& path) const;
    void identify(client_fifos& client);
    void find_connection(client_fifos& client) const;
    std::map<fifo_id, size_t> fifos_held_by(pid_t process);
    void note_released();
    static bool connection_closed(const client_fifos& client);
    void refresh();
    static void set_fifo(fifo& f, bool ready);
    std::string fifo_name(fifo_id id) const;

    std::string path_;
    std::string socket_path_;
    std::optional<node_access> access_;
    std::map<fifo_id, fifo> fifos_;
    // Every FIFO this node put at its path: the only ones it may adopt. A
    // process may also hold one of an earlier node of the same address (a
    // camera that left, a file still open on it), which that node drives.
    std::set<std::pair<dev_t, ino_t>> made_;
    fifo_id at_path_ = no_fifo;
    fifo_id next_id_ = 1;
    bool retired_ = false;  // the path is no longer ours (a later node of the same address may own it)
    std::map<client_id, client_fifos> clients_;
    std::vector<client_id> released_;
};

} // namespace usb_camera

// One emulated /dev/bus/usb/BBB/DDD node: answers the usbfs ioctls that libusb
// sends (capabilities, submit, reap, discard, claim and release, clear halt,
// set interface and configuration, reset, connect info), keeps each open
// file's claims and URBs, matches bulk IN URBs with the data the device
// queued, hands control transfers to the device's default pipe
// (control_pipe), and gives each opening file a FIFO of its own that polls
// writable only while one of its URBs is ready to reap (readiness_fifos), so
// that libusb's event loop sleeps while nothing happens for it.
//
// Nodes are served independently, as a kernel serves two devices: umockdev
// runs every ioctl handler of a testbed on that testbed's one worker thread,
// which also carries every request, copy and answer between the processes,
// so the node's handler is attached to a serving testbed of its own (`server`,
// one of a few the testbed keeps; only its worker thread is used), and the
// node's socket path in the main testbed is a link to that testbed's socket.
// The round trips to the client's process that an ioctl needs (umockdev
// copies the argument, the URB, its buffer and the answer between the
// processes, and waits for that process meanwhile) run without the testbed's
// lock, for every ioctl. (All on one worker thread under the lock, a register
// read of one camera took twice as long while another process read a second
// camera in a loop; and a process stopped in the middle of a claim held up
// every camera and the scheduler until it went on.)
//
// Lifetime: owned by the testbed; after an unplug it stays alive (answering
// ENODEV) until the testbed goes, because clients may still hold it open.
// Threads: every member runs under the testbed's lock, except the client
// round trips of the ioctl being served (serve_*, copy_argument), which touch
// only that ioctl's data and a URB taken out of the node's records.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "usb_camera/control_pipe.h"
#include "usb_camera/readiness_fifos.h"

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace usb_camera {

class request_journal;
class usb_device_model;

/// A reference to umockdev's local copy of a client's memory.
struct ioctl_data_unref {
    void operator()(UMockdevIoctlData* data) const;
};
using ioctl_data_ptr = std::unique_ptr<UMockdevIoctlData, ioctl_data_unref>;

class usbfs_node final : private endpoint_halts {
public:
    /// Creates the FIFO at `root_dir` + `dev_path` and attaches the handler to
    /// `server`, whose socket is linked at the node's socket path below `root_dir`.
    usbfs_node(std::recursive_mutex& lock, UMockdevTestbed* server, std::string root_dir, std::string dev_path,
               uint8_t device_address, usb_device_model& model);
    ~usbfs_node();
    usbfs_node(const usbfs_node&) = delete;
    usbfs_node& operator=(const usbfs_node&) = delete;

    bool attached() const { return attached_; }
    const std::string& dev_path() const { return dev_path_; }

    /// Device-side data for an IN endpoint: one transfer, ended by a short or
    /// zero-length packet.
    void queue_in(uint8_t endpoint, std::vector<uint8_t> transfer);
    /// The same for `length` bytes at `offset` of a buffer shared with other
    /// transfers (a whole image block): the bytes are copied only into the host's URB.
    void queue_in(uint8_t endpoint, std::shared_ptr<const std::vector<uint8_t>> bytes, size_t offset,
                  size_t length);
    size_t queued_in(uint8_t endpoint) const;
    void drop_in(uint8_t endpoint);
    /// The device stalls an endpoint: pending URBs end with -EPIPE until the host clears it.
    void halt(uint8_t endpoint);
    /// The device left the bus: pending URBs end with -ENODEV, later ioctls
    /// fail with ENODEV, and its path no longer opens (files open on it stay).
    void disconnect();
    /// The device left and every file opened on it is closed and forgotten:
    /// nothing can reach the node any more.
    bool unreachable() const;
    /// Stops serving the node's path (umockdev closes its listening socket);
    /// called without the lock, once, when unreachable.
    void stop_serving();
    bool serving_path() const { return !stopped_serving_; }
    UMockdevTestbed* server() const { return server_; }
    /// Who may open the node from now on (see readiness_fifos::set_access).
    void set_access(const node_access& access);
    /// Requests (URBs) a file left behind, answered or not, never reaped,
    /// when it went: requests the file's process never got back (a loss,
    /// unless the process was killed or gave them up on purpose).
    size_t requests_left() const { return requests_left_; }
    bool serves(const usb_device_model& model) const { return &model_ == &model; }
    /// How often the host cleared the endpoint's halt.
    size_t halt_clears(uint8_t endpoint) const;
    /// Forgets the clients umockdev has disconnected (their claims, URBs and
    /// readiness FIFOs), as an ioctl of the node does first; for a node that
    /// gets no more ioctls, such as one whose camera left the bus. Called off
    /// umockdev's worker thread.
    void forget_closed_clients();

private:
    struct client_state;
    struct urb_record;
    struct outcome { long result; int error; };
    // Bytes of a device-side transfer: a range of a shared buffer.
    struct in_piece {
        std::shared_ptr<const std::vector<uint8_t>> bytes;
        size_t offset = 0;
        size_t length = 0;
    };
    struct endpoint_state {
        uint8_t address = 0;
        uint8_t interface = 0;
        uint8_t attributes = 0;
        uint16_t max_packet = 0;
        bool halted = false;
        size_t halt_clears = 0;                 // CLEAR_FEATURE(ENDPOINT_HALT) from the host
        std::deque<in_piece> data;              // IN: device transfers waiting for URBs
        size_t data_offset = 0;                 // bytes of data.front() already taken
        std::deque<urb_record*> pending;        // IN: URBs waiting for data
    };

    static int on_ioctl(UMockdevIoctlBase* base, UMockdevIoctlClient* client, void* self);
    static void on_client_connected(UMockdevIoctlBase* base, UMockdevIoctlClient* client, void* self);
    static void on_client_notify(void* client, void* pspec, void* self);

    // The ioctl under way ended: the clients that vanished meanwhile are forgotten.
    void end_serving();
    void serve(UMockdevIoctlClient* client);
    // Whether the ioctl fails with ENODEV (a forgotten client, a device that
    // left); asked under the lock where the ioctl acts, since the device may
    // leave while an ioctl's copies run without it.
    bool refused(UMockdevIoctlClient* client, unsigned long request) const;
    outcome serve_submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    // `reaped` keeps the URB's data until the completion has copied it back.
    outcome serve_reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg, std::unique_ptr<urb_record>& reaped);
    // What the other ioctls read from or write to the client's memory,
    // copied from its process before the lock (`value`: what the argument
    // points to; `buffer`: a control transfer's data).
    struct argument_copies {
        ioctl_data_ptr value;
        ioctl_data_ptr buffer;
    };
    static argument_copies copy_argument(unsigned long request, UMockdevIoctlData* arg);
    // The other ioctls, under the lock, on their argument's copies.
    void handle(client_state& state, unsigned long request, UMockdevIoctlData* arg, const argument_copies& copies,
                outcome& result);
    // `why` is for the request journal.
    void forget_client(UMockdevIoctlClient* client, std::string_view why);
    void forget_disconnected_clients();
    void forget_released_clients(UMockdevIoctlClient* current);
    client_state& state_of(UMockdevIoctlClient* client);

    // Ioctls; each returns (result, errno) and completes nothing itself.
    // `urb` is the client's struct usbdevfs_urb and, for OUT and control
    // transfers, `buffer` its data, both resolved beforehand.
    outcome submit(client_state& client, ioctl_data_ptr urb, ioctl_data_ptr buffer);
    static bool copy_in_data(urb_record& urb);
    outcome discard(client_state& client, UMockdevIoctlData* arg);
    outcome claim(client_state& client, unsigned interface);
    outcome release(client_state& client, unsigned interface);
    outcome check_interface(client_state& client, unsigned interface);
    outcome clear_halt(client_state& client, unsigned endpoint);
    outcome control(client_state& client, const argument_copies& copies);

    // endpoint_halts, for the default pipe
    bool endpoint_exists(uint8_t address) const override;
    bool endpoint_halted(uint8_t address) const override;
    void halt_endpoint(uint8_t address) override;
    void clear_endpoint_halt(uint8_t address) override;

    void reset_endpoint(endpoint_state& endpoint);
    void pump(endpoint_state& endpoint);
    void finish(urb_record* urb, int status);
    endpoint_state* find_endpoint(uint8_t address);

    // The request journal (request_journal.h), when on: a line about the
    // client's file, and one about a URB, kept with the URB.
    std::string journal_file(const client_state& state) const;
    void journal(const client_state& state, std::string_view what) const;
    void journal(urb_record& urb, std::string_view what) const;

    std::recursive_mutex& lock_;
    UMockdevTestbed* server_;
    std::string root_dir_;
    std::string dev_path_;
    uint8_t device_address_;
    usb_device_model& model_;
    UMockdevIoctlBase* handler_ = nullptr;
    std::unique_ptr<readiness_fifos> readiness_;
    bool attached_ = true;
    std::map<uint8_t, endpoint_state> endpoints_;
    uint8_t interface_count_ = 0;
    std::unique_ptr<control_pipe> default_pipe_;
    std::map<UMockdevIoctlClient*, std::unique_ptr<client_state>> clients_;
    UMockdevIoctlClient* serving_ = nullptr;      // whose ioctl is being served
    std::condition_variable_any served_;          // serving_ back to none
    bool closing_ = false;                        // the node goes: no ioctl is served any more
    bool stopped_serving_ = false;                // detached from its serving testbed
    std::vector<UMockdevIoctlClient*> vanished_;  // gone while their ioctl was being served
    size_t requests_left_ = 0;
    request_journal* journal_ = nullptr;          // null while off
    std::string journal_name_;                    // the node in the journal (paths come round)
};

} // namespace usb_camera

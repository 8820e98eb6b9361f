// The emulated USB bus for tests: a umockdev testbed with a SuperSpeed root hub
// (bus 1, vendor 0x1D6B) and any number of emulated USB3 Vision cameras that
// the real libusb finds, opens and talks to.
//
// Rules that come from umockdev and libusb (see notes/usb-emulation.md):
// - the process runs under the umockdev preload from its start
//   (umockdev-wrapper, or orv_add_test(... USB));
// - create the testbed before the first libusb_init of the process, and keep
//   one testbed per process;
// - exit every libusb context before the testbed is destroyed; other processes
//   that use the cameras (they inherit LD_PRELOAD and UMOCKDEV_DIR) must end
//   before it too.
//
// Typical use:
//   auto bed = usb_camera::testbed::create();           // before libusb_init
//   usb_camera::camera& cam = (*bed)->add_camera({.serial_number = "S1"});
//   ... libusb_init, find 1209:0001, open, claim, bulk transfers ...
//   cam.queue_ack_faults({.pending_ack = 500ms, .delay = 300ms});
//   (*bed)->unplug(cam); (*bed)->replug(cam);
//
// Threads: every member may be called from any thread.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "usb_camera/camera.h"
#include "usb_camera/camera_options.h"
#include "usb_camera/readiness_fifos.h"
#include "usb_camera/uevent_listeners.h"

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace usb_camera {

class scheduler;
class usbfs_node;

class testbed {
public:
    /// Fails when the process does not run under the umockdev preload.
    static std::expected<std::unique_ptr<testbed>, std::string> create();
    ~testbed();
    testbed(const testbed&) = delete;
    testbed& operator=(const testbed&) = delete;

    /// Plugs a new camera into the next free root-hub port; libusb sees it
    /// arrive (hot-plug "arrived" for contexts that exist already).
    camera& add_camera(camera_options options = {});
    /// The camera leaves the bus: hot-plug "left", pending transfers end with
    /// "no device", later calls on open handles fail with "no device".
    void unplug(camera& cam);
    /// Plugs an unplugged camera in again at a new device address, powered on
    /// afresh (only its user-defined name is kept, as in flash).
    bool replug(camera& cam);

    /// Lets processes of other users join the bus (a test that drops its
    /// child to another uid): the testbed's folders become reachable, its
    /// root writable for their uevent sockets (sticky, as /tmp), and every
    /// node's ioctl socket connectable, now and for cameras plugged later.
    /// Who may open a camera's node stays its node access.
    void open_to_other_users();
    /// The mode, owner and group of the camera's device node from now on, as
    /// a udev rule would set them on a real machine. Without it a node is
    /// 0644 and owned by the test's user, like a node no rule gives to users.
    void set_node_access(camera& cam, const node_access& access);

    /// Every emulated device stands still while the returned lock lives: no
    /// new client is noticed, no ioctl answered, no timer fires. A file
    /// opened meanwhile is open at once, but its client is noticed, and every
    /// ioctl waiting meanwhile answered, only after the lock goes. For tests
    /// that line up what otherwise races, such as two files opened before the
    /// emulation sees either.
    [[nodiscard]] std::unique_lock<std::recursive_mutex> hold_still() const;

    /// One uevent's send: the room found for it, and the listeners' closes
    /// held off (umockdev aborts the program when a listener is full, or
    /// closes in the middle of the send).
    struct uevent_send {
        std::unique_lock<std::mutex> room;
        uevent_sends_held closes_held_off;
    };
    /// Every process that listens for this bus's uevents has room for one
    /// more, and none closes, while the returned send lives: send one uevent
    /// under it (an umockdev_testbed_add_devicev or umockdev_testbed_uevent
    /// call). Waits meanwhile for the listeners to read, as long as they read
    /// at all (uevent_listeners.h).
    [[nodiscard]] uevent_send room_for_one_uevent() const;

    /// Root of the testbed (the value of UMOCKDEV_DIR that child processes inherit).
    const std::string& root_dir() const { return root_dir_; }
    /// The umockdev testbed, for test helpers that add devices of their own (extra_bus).
    UMockdevTestbed* umockdev_testbed() const { return bed_; }
    size_t camera_count() const;
    camera& camera_at(size_t index);
    /// Requests that files on the camera's nodes (this plug-in's and the
    /// earlier ones') left behind, never reaped, when they went
    /// (usbfs_node::requests_left).
    size_t requests_left(const camera& cam) const;

private:
    struct slot;

    testbed(UMockdevTestbed* bed, std::string root_dir);
    bool plug(slot& s);
    // Every node forgets its closed files now and then (see the definition).
    void sweep_closed_clients();
    // Nodes of cameras that left, with every file on them closed, stop
    // serving their paths; called without the lock.
    void stop_serving_unreachable_nodes();
    void share_sockets() const;
    static void share_sockets(const std::string& root);

    mutable std::recursive_mutex lock_;
    // Held while one uevent is sent, so that the room found for it stays
    // (only this bus sends to its listeners). Never taken with lock_ held.
    mutable std::mutex uevent_lock_;
    UMockdevTestbed* bed_;
    // Testbeds used only for their ioctl worker threads: the cameras' nodes are
    // spread over them, so that cameras do not wait for each other (usbfs_node).
    std::vector<UMockdevTestbed*> node_servers_;
    size_t next_server_ = 0;
    std::string root_dir_;
    std::string root_hub_path_;
    std::unique_ptr<scheduler> timer_;
    std::vector<std::unique_ptr<slot>> slots_;
    std::vector<std::unique_ptr<usbfs_node>> nodes_;  // retired ones stay: clients may hold them open
    bool open_to_others_ = false;
    uint8_t next_address_ = 2;
};

} // namespace usb_camera

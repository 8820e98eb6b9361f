// The uevent listeners of the emulated bus, as the bus's sender sees them.
//
// Every process of the bus that listens for uevents (libusb's hot-plug
// monitor, a udev monitor) does so through a Unix datagram socket that the
// umockdev preload binds in the testbed's root as "event<fd>". umockdev sends
// each uevent to every such socket without waiting, and aborts the whole
// program when one of them is full ("sendmsg failed: Resource temporarily
// unavailable"). A Unix datagram socket is full at net.unix.max_dgram_qlen + 1
// unread datagrams (11 on a default kernel), whatever their size: a listener
// whose reading thread is not scheduled for the time the bus takes to send
// eleven events fills up. The bus therefore waits for room before each send.
//
// umockdev's sender also ends the program when a listener closes between its
// connect and its send ("sendmsg failed: Connection refused"). The bus
// therefore holds the lock file uevent_sends_lock_name in the testbed's root
// exclusively while it sends, and the library the tests preload in front of
// umockdev's (preload_file_table_turns.c) closes a listener under a shared
// lock of that file: a listener closes before or after a send, never during.
#pragma once

#include <chrono>
#include <expected>
#include <string>

namespace usb_camera {

/// The lock file the listeners' closes wait on (the same name in
/// preload_file_table_turns.c).
inline constexpr const char* uevent_sends_lock_name = "uevent-sends.lock";

/// Holds off the closes of the bus's uevent listeners while it lives.
class uevent_sends_held {
public:
    /// Creates the lock file below `root_dir` if need be and locks it
    /// exclusively; the error says why it could not.
    static std::expected<uevent_sends_held, std::string> hold(const std::string& root_dir);
    uevent_sends_held(uevent_sends_held&& other) noexcept : lock_(other.lock_) { other.lock_ = -1; }
    uevent_sends_held& operator=(uevent_sends_held&&) = delete;
    uevent_sends_held(const uevent_sends_held&) = delete;
    ~uevent_sends_held();

private:
    explicit uevent_sends_held(int lock) : lock_(lock) {}
    int lock_;
};

/// Waits until every uevent listener below `root_dir` has room for one more
/// event, for at most `patience` per listener. A listener whose process has
/// ended has room. The error names a listener that read nothing meanwhile.
/// Only the bus sends to these sockets: while the caller keeps other senders
/// of the same bus out, the room found stays until it sends.
std::expected<void, std::string> wait_for_uevent_room(const std::string& root_dir, std::chrono::milliseconds patience);

} // namespace usb_camera

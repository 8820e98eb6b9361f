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
#pragma once

#include <chrono>
#include <expected>
#include <string>

namespace usb_camera {

/// Waits until every uevent listener below `root_dir` has room for one more
/// event, for at most `patience` per listener. A listener whose process has
/// ended has room. The error names a listener that read nothing meanwhile.
/// Only the bus sends to these sockets: while the caller keeps other senders
/// of the same bus out, the room found stays until it sends.
std::expected<void, std::string> wait_for_uevent_room(const std::string& root_dir, std::chrono::milliseconds patience);

} // namespace usb_camera

// What a test of the producer counts in its own process (threads and open
// descriptors, to see that nothing outlives a close), and the small emulated
// camera those tests stream from.
#pragma once

#include "support/ipc_rpc/descriptor_passing.h"
#include "usb_camera/camera_options.h"

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace gentl_test {

/// Every thread of this process: its id and its name (the comm, 15
/// characters at most).
std::vector<std::pair<std::string, std::string>> process_threads();

/// This process's open descriptors.
using ipc_rpc_test::open_descriptors;

/// This process's open descriptors with what each refers to (the link
/// target in /proc/self/fd: a path, "socket:[inode]", "anon_inode:[eventfd]").
std::map<int, std::string> descriptor_targets();

/// descriptor_targets() less the emulated camera's own: umockdev's end of
/// every connection to a device node's ioctl socket (bound below the
/// testbed's folder, or below the folder of the testbed serving the node)
/// and the camera's readiness FIFOs (below the testbed's folder, opened
/// non-blocking). Those close when the emulation next looks (the
/// camera forgets a released file at the node's next ioctl, umockdev its
/// end when it reads the peer's close), not when the producer lets go, so
/// they are no measure of what the producer leaves. A device file the
/// producer opened is still counted: its own end of the ioctl socket and
/// its blocking FIFO handle.
std::map<int, std::string> descriptor_targets_outside_emulation();

/// The descriptors of `now` that `before` did not have (or had with
/// another target), one "fd -> target" a line: what a failed count left.
std::string new_descriptors(const std::map<int, std::string>& before, const std::map<int, std::string>& now);

/// A 160 x 120 camera sending a frame every 5 ms: enough traffic for the
/// threads of a test to meet the stream at every step, little to copy.
usb_camera::camera_options small_camera(std::string serial);

} // namespace gentl_test

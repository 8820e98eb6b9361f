// Whether a client may read and write a file of the machine, such as a
// camera's USB device node, by the file's owner, group, mode and access ACL
// and the client's ids as the kernel gave them at its connect (its uid, gid
// and supplementary groups). The service runs as root and may open any node:
// what it does for a client on a camera must not reach further than what
// the system lets that client do with the camera's node itself.
//
// The file's attributes are read by the service (stat, getxattr), never
// under the client's ids: switching a thread of the service to a client's
// real uid would let that client signal the thread meanwhile.
#pragma once

#include "ipc_rpc/linux/peer_credentials.h"

#include <sys/stat.h>

#include <cstdint>
#include <span>
#include <string>
#include <system_error>

namespace unix {

/// errc 1 (operation not permitted) when neither the file's mode nor its ACL
/// gives `peer` both read and write access, or when the ACL cannot be read
/// whole (it is read whatever its size, up to the kernel's 64 KiB); the
/// error of stat when the file cannot be looked at. uid 0 may always.
std::error_code peer_may_read_and_write(const ipc_rpc::impl_linux::peer_credentials& peer, const std::string& path);

/// The rule itself, for a file of `owner`, `group` and `mode` with the bytes
/// of its "system.posix_acl_access" attribute (empty without one: the mode
/// decides; a value that is no valid ACL grants nothing).
bool grants_read_and_write(const ipc_rpc::impl_linux::peer_credentials& peer, uid_t owner, gid_t group, mode_t mode,
                           std::span<const std::byte> acl);

} // namespace unix

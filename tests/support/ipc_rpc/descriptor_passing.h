// Descriptors passed over unix sockets the way a peer of any kind can pass
// them (up to the kernel's most per message, not only the few the service's
// protocol carries), and a count of this process's open descriptors, for
// the tests of what the service holds.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <span>
#include <string_view>

namespace ipc_rpc_test {

/// Sends `bytes` and `descriptors` in one message (MSG_NOSIGNAL and
/// `flags`); sendmsg's result.
ssize_t send_descriptors(int socket, std::string_view bytes, std::span<const int> descriptors, int flags = 0);

/// The descriptors this process has open.
std::size_t open_descriptors();

} // namespace ipc_rpc_test

// A second descriptor of the same open file, as a peer would receive it.
#pragma once

#include "ipc_rpc/linux/unique_fd.h"

#include <fcntl.h>

namespace ipc_rpc_test {

inline ipc_rpc::impl_linux::unique_fd duplicate(int fd)
{
    return ipc_rpc::impl_linux::unique_fd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

} // namespace ipc_rpc_test

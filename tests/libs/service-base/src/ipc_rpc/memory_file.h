// A memory file made by hand, with exactly the seals a test wants: what a
// well-behaved or a forging peer could hand over.
#pragma once

#include "ipc_rpc/linux/unique_fd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

namespace ipc_rpc_test {

/// A memory file of `length` zero bytes with exactly `seals` set.
inline ipc_rpc::impl_linux::unique_fd memory_file(std::size_t length, int seals)
{
    ipc_rpc::impl_linux::unique_fd fd(::memfd_create("orv_test", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    EXPECT_TRUE(fd);
    EXPECT_EQ(::ftruncate(fd.get(), static_cast<off_t>(length)), 0);
    if (seals != 0) {
        EXPECT_EQ(::fcntl(fd.get(), F_ADD_SEALS, seals), 0);
    }
    return fd;
}

} // namespace ipc_rpc_test

// A memory file made by hand, with exactly the seals a test wants: what a
// well-behaved or a forging peer could hand over; and a descriptor of a file
// as a sender makes it, holding a given block.
#pragma once

#include "ipc_rpc/linux/reusable_result_file.h"
#include "ipc_rpc/linux/unique_fd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <span>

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

/// A read-only descriptor of a file holding `block`, as a sender hands it
/// over (the sender's side of the file is let go, its pages kept).
inline ipc_rpc::impl_linux::unique_fd block_file(std::span<const std::byte> block)
{
    auto file = ipc_rpc::impl_linux::reusable_result_file::create(block.size());
    EXPECT_TRUE(file);
    if (!file)
        return {};
    EXPECT_TRUE(file->fill(block));
    ipc_rpc::impl_linux::unique_fd descriptor(::dup(file->peer_descriptor()));
    file->abandon();
    return descriptor;
}

} // namespace ipc_rpc_test

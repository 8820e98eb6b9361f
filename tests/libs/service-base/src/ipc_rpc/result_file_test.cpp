// Block files as the receiver takes them: what a sender makes passes the
// checks and reads back byte-exact through a read-only descriptor, also once
// filled again; a descriptor that is no sealed memory file of the announced
// size is refused without reading; releasing a file frees its pages even
// while the peer still holds a descriptor of it, and abandoning it keeps
// the block a peer may still read.
#include "ipc_rpc/linux/result_file.h"
#include "ipc_rpc/linux/reusable_result_file.h"

#include "memory_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>

namespace {

using ipc_rpc::impl_linux::unique_fd;

std::vector<std::byte> numbered(std::size_t count)
{
    std::vector<std::byte> block(count);
    for (std::size_t i = 0; i < count; ++i)
        block[i] = static_cast<std::byte>((i * 7 + i / 4093) & 0xff);
    return block;
}

TEST(result_file, what_the_sender_makes_reads_back_exactly_through_a_read_only_descriptor)
{
    for (const std::size_t size : {std::size_t{1}, std::size_t{65536}, std::size_t{1} << 20}) {
        SCOPED_TRACE(size);
        auto file = ipc_rpc::impl_linux::reusable_result_file::create(size);
        ASSERT_TRUE(file) << file.error().message();
        EXPECT_EQ(::fcntl(file->peer_descriptor(), F_GETFL) & O_ACCMODE, O_RDONLY);
        const char byte = 1;
        EXPECT_EQ(::pwrite(file->peer_descriptor(), &byte, 1, 0), -1);
        EXPECT_EQ(::ftruncate(file->own_descriptor(), 0), -1); // sealed against shrinking
        // Filled twice: the second block is what the peer reads.
        for (const std::vector<std::byte>& block : {numbered(size), std::vector<std::byte>(size, std::byte{0xa5})}) {
            ASSERT_TRUE(file->fill(block));
            std::vector<std::byte> read = numbered(3);
            EXPECT_FALSE(ipc_rpc::impl_linux::read_result_file(file->peer_descriptor(), size, read));
            EXPECT_EQ(read, block);
        }
    }
}

TEST(result_file, a_descriptor_that_is_no_sealed_memory_file_of_the_announced_size_is_refused)
{
    constexpr int sealed = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
    struct forged_case {
        const char* name;
        std::function<unique_fd()> make;
        int error;
    };
    const forged_case cases[] = {
        {"a pipe", [] {
             int ends[2];
             EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
             ::close(ends[1]);
             return unique_fd(ends[0]);
         }, EPERM},
        {"a regular file", [] { return unique_fd(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC)); }, EPERM},
        {"an unsealed memory file", [] { return ipc_rpc_test::memory_file(4096, 0); }, EPERM},
        {"a memory file that may still shrink", [] { return ipc_rpc_test::memory_file(4096, F_SEAL_GROW | F_SEAL_SEAL); }, EPERM},
        {"a memory file whose seals may change", [] { return ipc_rpc_test::memory_file(4096, F_SEAL_SHRINK | F_SEAL_GROW); },
         EPERM},
        {"a smaller sealed memory file", [] { return ipc_rpc_test::memory_file(4095, sealed); }, EINVAL},
        {"a larger sealed memory file", [] { return ipc_rpc_test::memory_file(4097, sealed); }, EINVAL},
    };
    for (const forged_case& c : cases) {
        SCOPED_TRACE(c.name);
        unique_fd fd = c.make();
        ASSERT_TRUE(fd);
        std::vector<std::byte> read = numbered(5);
        EXPECT_EQ(ipc_rpc::impl_linux::read_result_file(fd.get(), 4096, read).value(), c.error);
        EXPECT_TRUE(read.empty());
    }
}

TEST(result_file, release_frees_the_pages_a_peer_still_holds_and_abandoning_keeps_them)
{
    const std::vector<std::byte> block = numbered(1 << 20);
    struct stat info {};
    unique_fd released_view;
    {
        auto file = ipc_rpc::impl_linux::reusable_result_file::create(block.size());
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->fill(block));
        released_view.reset(::dup(file->peer_descriptor()));
        ASSERT_EQ(::fstat(released_view.get(), &info), 0);
        EXPECT_GE(info.st_blocks * 512, static_cast<long>(block.size()));
    }
    ASSERT_EQ(::fstat(released_view.get(), &info), 0);
    EXPECT_EQ(info.st_blocks, 0);
    EXPECT_EQ(info.st_size, static_cast<off_t>(block.size())); // the size stays sealed

    auto file = ipc_rpc::impl_linux::reusable_result_file::create(block.size());
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->fill(block));
    const unique_fd abandoned_view(::dup(file->peer_descriptor()));
    file->abandon();
    std::vector<std::byte> read;
    EXPECT_FALSE(ipc_rpc::impl_linux::read_result_file(abandoned_view.get(), block.size(), read));
    EXPECT_EQ(read, block);
}

} // namespace

// The producer's parameter files: a file the service has read carries the
// next block of its size in the same pages; a file whose call was not
// answered with success is let go with its block intact (the service may
// still read it); other sizes, and blocks beyond the files that may be out,
// take files of their own or go as packets.
#include "ipc_rpc/impl/parameter_file_sender.h"

#include "ipc_rpc/impl/rpc_packet.h"
#include "ipc_rpc/linux/result_file.h"
#include "ipc_rpc/linux/unique_fd.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <vector>

namespace {

using ipc_rpc::impl::parameter_file_sender;
using ipc_rpc::impl_linux::unique_fd;

constexpr std::size_t block_size = 256 * 1024;

/// A sender whose control socket is a list of the descriptors it was given.
struct recording_sender {
    parameter_file_sender sender;
    std::vector<unique_fd> sent;

    recording_sender()
    {
        sender.set_control_sender([this](std::span<const std::byte>, std::span<const int> descriptors,
                                         std::chrono::milliseconds) {
            sent.emplace_back(::dup(descriptors.front()));
            return std::error_code();
        });
    }
};

ino_t inode_of(const unique_fd& descriptor)
{
    struct stat info {};
    EXPECT_EQ(::fstat(descriptor.get(), &info), 0);
    return info.st_ino;
}

/// What the service would read from a handed-over descriptor.
std::vector<std::byte> read_back(const unique_fd& descriptor, std::size_t size)
{
    std::vector<std::byte> read;
    EXPECT_FALSE(ipc_rpc::impl_linux::read_result_file(descriptor.get(), size, read));
    return read;
}

TEST(parameter_file_sender, a_file_the_service_has_read_carries_the_next_block_of_its_size)
{
    recording_sender files;
    const std::vector<std::byte> first(block_size, std::byte{0x11});
    const std::vector<std::byte> second(block_size, std::byte{0x22});
    {
        auto ticket = files.sender.hand_over(first);
        ASSERT_TRUE(ticket);
        ticket->read_by_peer();
    }
    EXPECT_EQ(files.sender.kept_files(), 1u);
    auto ticket = files.sender.hand_over(second);
    ASSERT_TRUE(ticket);
    ASSERT_EQ(files.sent.size(), 2u);
    EXPECT_EQ(inode_of(files.sent[1]), inode_of(files.sent[0]));
    EXPECT_EQ(read_back(files.sent[1], block_size), second);
    EXPECT_EQ(files.sender.kept_files(), 0u);
}

TEST(parameter_file_sender, a_file_whose_call_was_not_answered_keeps_its_block_for_the_service)
{
    recording_sender files;
    const std::vector<std::byte> given_up(block_size, std::byte{0x33});
    const std::vector<std::byte> next(block_size, std::byte{0x44});
    (void)files.sender.hand_over(given_up); // the ticket goes unread: no reply, or an error
    EXPECT_EQ(files.sender.kept_files(), 0u);
    auto ticket = files.sender.hand_over(next);
    ASSERT_TRUE(ticket);
    ASSERT_EQ(files.sent.size(), 2u);
    EXPECT_NE(inode_of(files.sent[1]), inode_of(files.sent[0]));
    EXPECT_EQ(read_back(files.sent[0], block_size), given_up) << "a late call would read another block";
    EXPECT_EQ(read_back(files.sent[1], block_size), next);
}

TEST(parameter_file_sender, kept_files_are_few_and_small_and_blocks_beyond_the_files_out_go_as_packets)
{
    recording_sender files;
    const std::size_t sizes[] = {block_size, block_size + 4096, block_size + 8192,
                                 ipc_rpc::impl::max_kept_file_bytes + 4096};
    for (const std::size_t size : sizes) {
        auto ticket = files.sender.hand_over(std::vector<std::byte>(size, std::byte{1}));
        ASSERT_TRUE(ticket);
        ticket->read_by_peer();
    }
    EXPECT_EQ(files.sender.kept_files(), ipc_rpc::impl::max_kept_files);
    struct stat info {};
    ASSERT_EQ(::fstat(files.sent[0].get(), &info), 0);
    EXPECT_EQ(info.st_blocks, 0) << "the oldest kept file made room and lost its pages";
    ASSERT_EQ(::fstat(files.sent[3].get(), &info), 0);
    EXPECT_EQ(info.st_blocks, 0) << "too large to keep";

    std::vector<std::optional<parameter_file_sender::ticket>> out;
    for (std::size_t i = 0; i < ipc_rpc::impl::max_parameter_files_in_flight; ++i) {
        out.push_back(files.sender.hand_over(std::vector<std::byte>(block_size, std::byte{2})));
        EXPECT_TRUE(out.back()) << i;
    }
    EXPECT_FALSE(files.sender.hand_over(std::vector<std::byte>(block_size, std::byte{3})));
}

} // namespace

// Shared-memory regions: created sealed by the service, adopted by a client
// from the descriptor it was handed, refused when they could change size.
#include "ipc_rpc/shared_memory_region.h"

#include <gtest/gtest.h>

#include "duplicate_descriptor.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

using gds_helper::shared_memory_region;
using ipc_rpc::impl_linux::unique_fd;

using ipc_rpc_test::duplicate;

TEST(shared_memory_region, a_created_region_is_shared_with_who_adopts_its_descriptor)
{
    auto created = shared_memory_region::create(4096, "dev-prop_test");
    ASSERT_TRUE(created);
    // The region's name is the given one with a slash put in front.
    EXPECT_EQ(shared_memory_region::name(*created), "/dev-prop_test");
    EXPECT_EQ(shared_memory_region::span(*created).size(), 4096u);
    ASSERT_GE(shared_memory_region::descriptor(*created), 0);

    // adopt() takes ownership of the descriptor it gets, so it is given a duplicate and the
    // created region keeps its own.
    auto adopted = shared_memory_region::adopt(duplicate(shared_memory_region::descriptor(*created)), 4096);
    ASSERT_TRUE(adopted);
    // An adopted region keeps only the mapping and no descriptor, so it cannot be handed on from
    // here.
    EXPECT_EQ(shared_memory_region::descriptor(*adopted), -1);
    shared_memory_region::span(*created)[10] = std::byte{0x42};
    EXPECT_EQ(shared_memory_region::span(*adopted)[10], std::byte{0x42});

    // The service's block outlives what a client does with its copy.
    adopted->reset();
    EXPECT_EQ(shared_memory_region::span(*created)[10], std::byte{0x42});
}

TEST(shared_memory_region, a_read_only_descriptor_gives_a_mapping_that_sees_but_cannot_write)
{
    auto created = shared_memory_region::create(4096, "dev-prop_test");
    ASSERT_TRUE(created);
    // Only the creator's user may open the memory file again by its /proc path.
    struct stat info {};
    ASSERT_EQ(::fstat(shared_memory_region::descriptor(*created), &info), 0);
    // The mask keeps all permission bits, including set-id and sticky, so exactly owner read and
    // write may be set.
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    auto read_only = shared_memory_region::read_only_descriptor(*created);
    ASSERT_TRUE(read_only) << read_only.error().message();
    EXPECT_EQ(::fcntl(read_only->get(), F_GETFL) & O_ACCMODE, O_RDONLY);
    // A shared writable mapping needs a descriptor opened for writing, so the kernel refuses this
    // one whatever the file's mode says.
    EXPECT_EQ(::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, read_only->get(), 0), MAP_FAILED);

    // The same adopt() call as for a writable descriptor: the region comes out read-only because
    // of the descriptor, and writable() lets the caller find out before a write would fault.
    auto adopted = shared_memory_region::adopt(std::move(*read_only), 4096);
    ASSERT_TRUE(adopted) << adopted.error().message();
    EXPECT_FALSE(shared_memory_region::writable(*adopted));
    EXPECT_TRUE(shared_memory_region::writable(*created));
    shared_memory_region::span(*created)[7] = std::byte{0x17};
    const auto seen = shared_memory_region::span(*adopted);
    EXPECT_EQ(seen[7], std::byte{0x17});
    // The limit belongs to the mapping, not just to its first protection: a client cannot raise it
    // to writable later.
    EXPECT_NE(::mprotect(seen.data(), seen.size(), PROT_READ | PROT_WRITE), 0);

    EXPECT_FALSE(shared_memory_region::read_only_descriptor(*adopted)); // nothing to reopen
}

TEST(shared_memory_region, move_assignment_releases_the_region_held_before)
{
    auto first = shared_memory_region::create_unique(4096);
    auto second = shared_memory_region::create_unique(4096);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(shared_memory_region::name(*first).size(), 37u); // "/" and a 36-character UUID
    // Copied before the move, because afterwards *second is empty and has no name to compare with.
    const std::string second_name = shared_memory_region::name(*second);
    *first = std::move(*second);
    EXPECT_EQ(shared_memory_region::name(*first), second_name);
    EXPECT_FALSE(*second);
}

TEST(shared_memory_region, empty_pointers_and_failures)
{
    const shared_memory_region::pointer empty;
    // The accessors accept an empty pointer and give an empty span, an empty name and -1, so
    // callers need no check of their own first.
    EXPECT_TRUE(shared_memory_region::span(empty).empty());
    EXPECT_EQ(shared_memory_region::span(empty).data(), nullptr);
    EXPECT_EQ(shared_memory_region::name(empty), "");
    EXPECT_EQ(shared_memory_region::descriptor(empty), -1);
    EXPECT_EQ(shared_memory_region::create(0, "orv_test").error(), std::error_code(EINVAL, std::system_category()));

    auto region = shared_memory_region::create_unique(4096);
    ASSERT_TRUE(region);
    // The region holds 4096 bytes but 8192 are expected. Mapping it anyway would leave a second
    // half that faults on access.
    EXPECT_EQ(shared_memory_region::adopt(duplicate(shared_memory_region::descriptor(*region)), 8192).error(),
              std::error_code(EINVAL, std::system_category()));
    // This file gets the right size but none of the seals, so size cannot be the reason for the
    // refusal. Whoever holds it could still shrink it under the mapping, hence EPERM instead of
    // EINVAL.
    const unique_fd unsealed(::memfd_create("orv_test", MFD_CLOEXEC));
    ASSERT_EQ(::ftruncate(unsealed.get(), 4096), 0);
    EXPECT_EQ(shared_memory_region::adopt(duplicate(unsealed.get()), 4096).error(),
              std::error_code(EPERM, std::system_category()));
}

} // namespace

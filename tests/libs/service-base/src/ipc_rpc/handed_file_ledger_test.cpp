// The bounds on result files a peer has not acknowledged: per connection (a
// count and bytes, each file counting at least 1 MiB) and through the peer's
// account per user and for the service; an acknowledgement, a cancelled
// reservation and the connection's end each give the charge back, and only
// a held token is released. Acknowledged files are kept, few and small, for
// the next result of their size, and give their room up to any new file.
#include "ipc_rpc/impl/handed_file_ledger.h"

#include "support/ipc_rpc/descriptor_passing.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

using ipc_rpc::impl::handed_file_ledger;
using ipc_rpc::impl::peer_account;
using ipc_rpc::impl::peer_byte_budget;
using ipc_rpc::impl_linux::reusable_result_file;
using refusal = handed_file_ledger::refusal;

constexpr uint64_t mib = 1ull << 20;

/// Hands a file of `bytes` over under `token` as the connection does: a kept
/// file of that size if there is one, else a new one; the refusal.
refusal hand(handed_file_ledger& ledger, uint64_t token, uint64_t bytes)
{
    if (auto kept = ledger.take_idle(bytes)) {
        ledger.add(token, std::move(*kept));
        return refusal::none;
    }
    handed_file_ledger::reservation reserved;
    const refusal refused = ledger.reserve(bytes, reserved);
    if (refused == refusal::none) {
        auto file = reusable_result_file::create(bytes);
        EXPECT_TRUE(file);
        ledger.add(token, {std::move(*file), std::move(reserved)});
    }
    return refused;
}

/// Bytes of memory a file holds.
long long allocated(int descriptor)
{
    struct stat info {};
    EXPECT_EQ(::fstat(descriptor, &info), 0);
    return static_cast<long long>(info.st_blocks) * 512;
}

// The service's descriptor share counts what a file holds by this figure.
TEST(handed_file_ledger, a_file_holds_the_descriptors_it_is_counted_for)
{
    const std::size_t before = ipc_rpc_test::open_descriptors();
    auto file = reusable_result_file::create(64 * 1024);
    ASSERT_TRUE(file);
    EXPECT_EQ(ipc_rpc_test::open_descriptors() - before, handed_file_ledger::descriptors_per_file);
}

TEST(handed_file_ledger, each_bound_refuses_the_file_that_would_pass_it)
{
    struct bound_case {
        const char* name;
        handed_file_ledger::bound_set bounds;
        uint64_t per_uid;
        uint64_t total;
        uint64_t file_bytes;
        int files_taken;
        refusal then;
    };
    const bound_case cases[] = {
        {"files of the connection", {3, 100 * mib}, 100 * mib, 100 * mib, 64 * 1024, 3, refusal::connection_files},
        {"bytes of the connection", {16, 5 * mib}, 100 * mib, 100 * mib, 2 * mib, 2, refusal::connection_bytes},
        {"small files count a MiB", {16, 4 * mib}, 100 * mib, 100 * mib, 64 * 1024, 4, refusal::connection_bytes},
        {"bytes of the user", {16, 100 * mib}, 6 * mib, 100 * mib, 2 * mib, 3, refusal::uid_bytes},
        {"bytes of the service", {16, 100 * mib}, 100 * mib, 7 * mib, 2 * mib, 3, refusal::total_bytes},
    };
    for (const bound_case& c : cases) {
        SCOPED_TRACE(c.name);
        auto budget = std::make_shared<peer_byte_budget>(c.per_uid, c.total);
        handed_file_ledger ledger(c.bounds, peer_account{budget, 1000});
        for (int i = 0; i < c.files_taken; ++i)
            EXPECT_EQ(hand(ledger, i + 1, c.file_bytes), refusal::none) << i;
        EXPECT_EQ(hand(ledger, 99, c.file_bytes), c.then);
        // An acknowledgement makes room for exactly one more: the file read
        // is kept and carries it.
        EXPECT_TRUE(ledger.acknowledge(1));
        EXPECT_EQ(hand(ledger, 100, c.file_bytes), refusal::none);
        EXPECT_EQ(ledger.held_files(), static_cast<std::size_t>(c.files_taken));
        EXPECT_EQ(hand(ledger, 101, c.file_bytes), c.then);
        // So does one whose kept file has another size: the kept file goes.
        EXPECT_TRUE(ledger.acknowledge(2));
        EXPECT_EQ(ledger.idle_files(), 1u);
        EXPECT_EQ(hand(ledger, 102, c.file_bytes - 4096), refusal::none);
        EXPECT_EQ(ledger.idle_files(), 0u);
    }
}

TEST(handed_file_ledger, charges_end_with_cancellation_release_or_the_connection)
{
    auto budget = std::make_shared<peer_byte_budget>(64 * mib, 64 * mib);
    {
        handed_file_ledger ledger({16, 64 * mib}, peer_account{budget, 1000});
        handed_file_ledger::reservation cancelled;
        ASSERT_EQ(ledger.reserve(3 * mib, cancelled), refusal::none);
        EXPECT_EQ(budget->held(1000), 3 * mib);
        ledger.cancel(std::move(cancelled));
        EXPECT_EQ(budget->held(1000), 0u);
        EXPECT_EQ(ledger.held_bytes_of_connection(), 0u);

        // Too large to keep: the acknowledgement releases it.
        const uint64_t large = handed_file_ledger::max_idle_bytes + mib;
        ASSERT_EQ(hand(ledger, 7, large), refusal::none);
        EXPECT_FALSE(ledger.acknowledge(8)); // never handed: nothing changes
        EXPECT_EQ(budget->held(1000), large);
        EXPECT_TRUE(ledger.acknowledge(7));
        EXPECT_FALSE(ledger.acknowledge(7)); // once only
        EXPECT_EQ(budget->held(1000), 0u);
        EXPECT_EQ(ledger.idle_files(), 0u);

        // Kept: still charged until the connection ends.
        ASSERT_EQ(hand(ledger, 9, 2 * mib), refusal::none);
        ASSERT_EQ(hand(ledger, 10, mib / 2), refusal::none);
        EXPECT_TRUE(ledger.acknowledge(9));
        EXPECT_EQ(ledger.idle_files(), 1u);
        EXPECT_EQ(budget->held(1000), 3 * mib);
    }
    EXPECT_EQ(budget->held_total(), 0u); // the connection ended
}

TEST(handed_file_ledger, a_kept_file_carries_the_next_result_of_its_size_in_the_same_pages)
{
    handed_file_ledger ledger({16, 64 * mib}, peer_account{});
    const std::vector<std::byte> first(mib, std::byte{0x11});
    handed_file_ledger::reservation reserved;
    ASSERT_EQ(ledger.reserve(mib, reserved), refusal::none);
    auto file = reusable_result_file::create(mib);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->fill(first));
    EXPECT_FALSE(file->fill(std::vector<std::byte>(mib - 1))); // only a block of its size
    struct stat before {};
    ASSERT_EQ(::fstat(file->peer_descriptor(), &before), 0);
    ledger.add(1, {std::move(*file), std::move(reserved)});
    ASSERT_TRUE(ledger.acknowledge(1));

    EXPECT_FALSE(ledger.take_idle(mib - 4096)); // another size: none
    auto kept = ledger.take_idle(mib);
    ASSERT_TRUE(kept);
    struct stat after {};
    ASSERT_EQ(::fstat(kept->file.peer_descriptor(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(allocated(kept->file.own_descriptor()), static_cast<long long>(mib)); // no page was freed
    const std::vector<std::byte> second(mib, std::byte{0x22});
    ASSERT_TRUE(kept->file.fill(second));
    std::vector<std::byte> read(mib);
    ASSERT_EQ(::pread(kept->file.peer_descriptor(), read.data(), read.size(), 0), static_cast<ssize_t>(mib));
    EXPECT_EQ(read, second);
    EXPECT_EQ(ledger.idle_files(), 0u);
    ledger.give_back(std::move(*kept)); // not handed over after all: kept again
    EXPECT_EQ(ledger.idle_files(), 1u);
}

TEST(handed_file_ledger, few_small_files_are_kept_and_the_others_lose_their_pages)
{
    handed_file_ledger ledger({16, 64 * mib}, peer_account{});
    // Descriptors as a peer would keep them, to see the pages of each file.
    std::vector<int> peer_views;
    const uint64_t sizes[] = {mib, mib + 4096, mib + 8192, handed_file_ledger::max_idle_bytes + 4096};
    for (uint64_t token = 0; token < std::size(sizes); ++token) {
        handed_file_ledger::reservation reserved;
        ASSERT_EQ(ledger.reserve(sizes[token], reserved), refusal::none);
        auto file = reusable_result_file::create(sizes[token]);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->fill(std::vector<std::byte>(sizes[token], std::byte{1})));
        peer_views.push_back(::dup(file->peer_descriptor()));
        ledger.add(token, {std::move(*file), std::move(reserved)});
        ASSERT_TRUE(ledger.acknowledge(token));
    }
    EXPECT_EQ(ledger.idle_files(), handed_file_ledger::max_idle_files);
    EXPECT_EQ(allocated(peer_views[0]), 0);                      // the oldest made room
    EXPECT_GE(allocated(peer_views[1]), static_cast<long long>(mib)); // kept
    EXPECT_GE(allocated(peer_views[2]), static_cast<long long>(mib)); // kept
    EXPECT_EQ(allocated(peer_views[3]), 0);                      // too large to keep
    ledger.release_all();
    EXPECT_EQ(ledger.idle_files(), 0u);
    EXPECT_EQ(ledger.held_bytes_of_connection(), 0u);
    for (int view : peer_views) {
        EXPECT_EQ(allocated(view), 0);
        ::close(view);
    }
}

TEST(handed_file_ledger, the_end_of_the_connection_frees_the_pages_of_every_file)
{
    int peer_view = -1;
    {
        handed_file_ledger ledger({16, 64 * mib}, peer_account{});
        handed_file_ledger::reservation reserved;
        ASSERT_EQ(ledger.reserve(mib, reserved), refusal::none);
        auto file = reusable_result_file::create(mib);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->fill(std::vector<std::byte>(mib, std::byte{0x5a})));
        peer_view = ::dup(file->peer_descriptor());
        ledger.add(1, {std::move(*file), std::move(reserved)});
    }
    EXPECT_EQ(allocated(peer_view), 0);
    ::close(peer_view);
}

} // namespace

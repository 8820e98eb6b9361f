// The bounds on result files a peer has not acknowledged: per connection (a
// count and bytes, each file counting at least 1 MiB) and through the peer's
// account per user and for the service; an acknowledgement, a cancelled
// reservation and the connection's end each give the charge back, and only
// a held token is released.
#include "ipc_rpc/impl/handed_file_ledger.h"

#include "ipc_rpc/linux/result_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <vector>

namespace {

using ipc_rpc::impl::handed_file_ledger;
using ipc_rpc::impl::peer_account;
using ipc_rpc::impl::peer_byte_budget;
using refusal = handed_file_ledger::refusal;

constexpr uint64_t mib = 1ull << 20;

/// Reserves and adds a file of `bytes` under `token`; the refusal.
refusal hand(handed_file_ledger& ledger, uint64_t token, uint64_t bytes)
{
    handed_file_ledger::reservation reserved;
    const refusal refused = ledger.reserve(bytes, reserved);
    if (refused == refusal::none)
        ledger.add(token, {}, std::move(reserved));
    return refused;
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
        // An acknowledgement makes room for exactly one more.
        EXPECT_TRUE(ledger.acknowledge(1));
        EXPECT_EQ(hand(ledger, 100, c.file_bytes), refusal::none);
        EXPECT_EQ(ledger.held_files(), static_cast<std::size_t>(c.files_taken));
    }
}

TEST(handed_file_ledger, charges_end_with_acknowledgement_cancellation_or_the_connection)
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

        ASSERT_EQ(hand(ledger, 7, 2 * mib), refusal::none);
        EXPECT_FALSE(ledger.acknowledge(8)); // never handed: nothing changes
        EXPECT_EQ(budget->held(1000), 2 * mib);
        EXPECT_TRUE(ledger.acknowledge(7));
        EXPECT_FALSE(ledger.acknowledge(7)); // once only
        EXPECT_EQ(budget->held(1000), 0u);

        ASSERT_EQ(hand(ledger, 9, 2 * mib), refusal::none);
        ASSERT_EQ(hand(ledger, 10, mib / 2), refusal::none);
        EXPECT_EQ(budget->held(1000), 3 * mib);
    }
    EXPECT_EQ(budget->held_total(), 0u); // the connection ended
}

TEST(handed_file_ledger, the_end_of_the_connection_frees_the_pages_of_every_file)
{
    const std::vector<std::byte> block(mib, std::byte{0x5a});
    auto file = ipc_rpc::impl_linux::create_result_file(block);
    ASSERT_TRUE(file);
    {
        handed_file_ledger ledger({16, 64 * mib}, peer_account{});
        handed_file_ledger::reservation reserved;
        ASSERT_EQ(ledger.reserve(block.size(), reserved), refusal::none);
        ledger.add(1, std::move(file->own), std::move(reserved));
    }
    struct stat info {};
    ASSERT_EQ(::fstat(file->for_peer.get(), &info), 0);
    EXPECT_EQ(info.st_blocks, 0);
}

} // namespace

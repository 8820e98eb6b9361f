// The bytes the service holds for its peers: bounded per user and in all,
// and a user is known to the budget only while it holds some.
#include "ipc_rpc/impl/peer_byte_budget.h"

#include <gtest/gtest.h>

namespace {

using ipc_rpc::impl::held_bytes;
using ipc_rpc::impl::peer_byte_budget;

TEST(peer_byte_budget, a_user_is_known_only_while_it_holds_bytes)
{
    auto budget = std::make_shared<peer_byte_budget>(100, 150);
    // Charges of nothing (a reply without a block waits for its peer, say),
    // from as many users as may ever connect: nothing stays behind.
    for (uid_t uid = 1000; uid < 3000; ++uid) {
        held_bytes nothing;
        EXPECT_EQ(budget->try_charge(uid, 0, nothing), peer_byte_budget::refusal::none);
    }
    EXPECT_EQ(budget->users_holding(), 0u);

    held_bytes first;
    ASSERT_EQ(budget->try_charge(7, 60, first), peer_byte_budget::refusal::none);
    held_bytes over_user;
    EXPECT_EQ(budget->try_charge(7, 41, over_user), peer_byte_budget::refusal::uid_bound);
    held_bytes over_total;
    EXPECT_EQ(budget->try_charge(8, 91, over_total), peer_byte_budget::refusal::total_bound);
    EXPECT_EQ(budget->users_holding(), 1u) << "a refused user holds nothing";
    {
        held_bytes second;
        ASSERT_EQ(budget->try_charge(8, 90, second), peer_byte_budget::refusal::none);
        EXPECT_EQ(budget->held_total(), 150u);
        EXPECT_EQ(budget->users_holding(), 2u);
        // A charge of nothing replaces what a charge held before.
        EXPECT_EQ(budget->try_charge(8, 0, second), peer_byte_budget::refusal::none);
        EXPECT_EQ(budget->held(8), 0u);
    }
    first.reset();
    EXPECT_EQ(budget->held_total(), 0u);
    EXPECT_EQ(budget->users_holding(), 0u);
}

} // namespace

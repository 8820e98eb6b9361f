// The bytes the service holds for its peers: bounded per user and in all,
// and a user is known to the budget only while it holds some.
#include "ipc_rpc/impl/peer_byte_budget.h"

#include <gtest/gtest.h>

#include <vector>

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

// Once other users hold the whole total, root and a user who holds little
// (within its newcomer room, heap bytes and memory files apart) are bounded
// by their own bound only; every other charge meets the total.
TEST(peer_byte_budget, users_holding_the_total_leave_root_and_a_newcomer_their_room)
{
    using memory = held_bytes::memory;
    struct step {
        uid_t uid;
        uint64_t bytes;
        memory kind;
        peer_byte_budget::refusal expected;
    };
    struct case_row {
        const char* name;
        std::vector<step> steps;
    };
    constexpr auto none = peer_byte_budget::refusal::none;
    constexpr auto total = peer_byte_budget::refusal::total_bound;
    constexpr auto own = peer_byte_budget::refusal::uid_bound;
    const case_row cases[] = {
        {"a newcomer's heap charges up to its room pass the total",
         {{9, 40, memory::heap, none}, {9, 40, memory::heap, none}, {9, 1, memory::heap, total}}},
        {"a newcomer's file charge up to its room passes the total",
         {{9, 20, memory::outside_heap, none}, {9, 1, memory::outside_heap, total}}},
        {"files and heap bytes each within their room",
         {{9, 80, memory::heap, none}, {9, 20, memory::outside_heap, none}}},
        {"a charge that takes a newcomer past its room meets the total", {{9, 81, memory::heap, total}}},
        {"a file charge larger than the file room meets the total", {{9, 21, memory::outside_heap, total}}},
        {"root passes the total whatever it holds",
         {{0, 90, memory::heap, none}, {0, 10, memory::outside_heap, none}}},
        {"root stays within its own bound", {{0, 101, memory::heap, own}}},
        {"a newcomer stays within its own bound", {{9, 101, memory::heap, own}}},
        {"a holder of more than the room is refused by the total",
         {{7, 1, memory::heap, total}, {8, 1, memory::outside_heap, total}}},
        {"newcomers of many uids each get their room",
         {{20, 80, memory::heap, none}, {21, 80, memory::heap, none}, {22, 80, memory::heap, none},
          {23, 20, memory::outside_heap, none}}},
    };
    for (const case_row& row : cases) {
        auto budget =
            std::make_shared<peer_byte_budget>(100, 150, peer_byte_budget::newcomer_room{.heap = 80, .outside_heap = 20});
        // Two users hold the whole total, each more than a newcomer's room.
        held_bytes first;
        held_bytes second;
        ASSERT_EQ(budget->try_charge(7, 90, first), none);
        ASSERT_EQ(budget->try_charge(8, 60, second, memory::outside_heap), none);
        std::vector<held_bytes> held;
        for (const step& each : row.steps) {
            held_bytes charge;
            EXPECT_EQ(budget->try_charge(each.uid, each.bytes, charge, each.kind), each.expected)
                << row.name << ": uid " << each.uid << ", " << each.bytes << " bytes";
            held.push_back(std::move(charge));
        }
        held.clear();
        first.reset();
        second.reset();
        EXPECT_EQ(budget->held_total(), 0u) << row.name;
        EXPECT_EQ(budget->users_holding(), 0u) << row.name;
    }
}

// A newcomer's room comes back when its charges end, and a file given back
// frees the file room, not only the bytes.
TEST(peer_byte_budget, a_newcomers_room_comes_back_with_what_it_gives_back)
{
    auto budget =
        std::make_shared<peer_byte_budget>(100, 10, peer_byte_budget::newcomer_room{.heap = 30, .outside_heap = 20});
    held_bytes filler;
    ASSERT_EQ(budget->try_charge(7, 10, filler), peer_byte_budget::refusal::none);
    held_bytes heap;
    ASSERT_EQ(budget->try_charge(9, 30, heap), peer_byte_budget::refusal::none);
    {
        held_bytes file;
        ASSERT_EQ(budget->try_charge(9, 20, file, held_bytes::memory::outside_heap), peer_byte_budget::refusal::none);
        held_bytes second_file;
        EXPECT_EQ(budget->try_charge(9, 20, second_file, held_bytes::memory::outside_heap),
                  peer_byte_budget::refusal::total_bound);
    }
    held_bytes again;
    EXPECT_EQ(budget->try_charge(9, 20, again, held_bytes::memory::outside_heap), peer_byte_budget::refusal::none);
    EXPECT_EQ(budget->held(9), 50u);
}

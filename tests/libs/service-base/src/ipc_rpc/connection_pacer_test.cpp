// Each user's connection set-up turns: a burst at once, then one each
// interval; one user's turns never depend on another's, and users whose
// burst is whole again are forgotten. The clock is the test's: each case
// names the moments it asks at.
#include "ipc_rpc/server/connection_pacer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using ipc_rpc::server::connection_pacer;
using namespace std::chrono_literals;

constexpr uid_t churning_user = 65534;
constexpr uid_t third_user = 65532;
const connection_pacer::clock::time_point first_moment{1h};

/// How many of `tries` set-ups `uid` gets at one moment.
int turns_at(connection_pacer& pacer, uid_t uid, connection_pacer::clock::time_point now, int tries)
{
    int taken = 0;
    for (int i = 0; i < tries; ++i)
        taken += pacer.take(uid, now) ? 1 : 0;
    return taken;
}

TEST(connection_pacer, a_user_gets_its_burst_at_once_and_then_one_turn_each_interval)
{
    struct step {
        const char* name;
        std::chrono::milliseconds after; // since the first moment
        int tries;
        int granted;
    };
    // Burst 4, one each 100 ms.
    const std::vector<step> steps = {
        {"the burst at once", 0ms, 10, 4},
        {"nothing more within the interval", 99ms, 3, 0},
        {"one after an interval", 100ms, 3, 1},
        {"one more after the next", 200ms, 3, 1},
        {"two intervals idle give two", 400ms, 3, 2},
        {"a long pause gives the burst back, never more", 10s, 10, 4},
    };
    connection_pacer pacer(4, 100ms);
    for (const step& each : steps) {
        SCOPED_TRACE(each.name);
        const auto now = first_moment + each.after;
        EXPECT_EQ(turns_at(pacer, churning_user, now, each.tries), each.granted);
        EXPECT_GT(pacer.next_turn(churning_user, now), now);
    }
    // A refused user is told when its next turn is free, and it is then.
    const auto now = first_moment + 10s;
    const auto next = pacer.next_turn(churning_user, now);
    EXPECT_FALSE(pacer.take(churning_user, next - 1ns));
    EXPECT_TRUE(pacer.take(churning_user, next));
}

TEST(connection_pacer, one_users_turns_never_depend_on_anothers)
{
    connection_pacer pacer(3, 1s);
    EXPECT_EQ(turns_at(pacer, churning_user, first_moment, 100), 3);
    EXPECT_EQ(turns_at(pacer, 65533, first_moment, 100), 3);
    // Two users out of turns: a third still has its whole burst at once.
    EXPECT_LE(pacer.next_turn(third_user, first_moment), first_moment);
    EXPECT_EQ(turns_at(pacer, third_user, first_moment, 3), 3);
    EXPECT_GT(pacer.next_turn(churning_user, first_moment), first_moment);
}

TEST(connection_pacer, users_with_their_whole_burst_are_forgotten)
{
    connection_pacer pacer(2, 10ms);
    for (uid_t uid = 1000; uid < 1100; ++uid)
        EXPECT_TRUE(pacer.take(uid, first_moment));
    EXPECT_EQ(pacer.users_kept(), 100u);
    // Once their due times have passed, the next turn taken drops them all.
    EXPECT_TRUE(pacer.take(third_user, first_moment + 1s));
    EXPECT_EQ(pacer.users_kept(), 1u);
}

TEST(connection_pacer, a_burst_of_one_and_no_interval_are_well_defined)
{
    connection_pacer one(0, 50ms); // a burst of 0 means 1
    EXPECT_EQ(turns_at(one, churning_user, first_moment, 5), 1);
    EXPECT_EQ(turns_at(one, churning_user, first_moment + 50ms, 5), 1);
    connection_pacer unpaced(1, 0ms);
    EXPECT_EQ(turns_at(unpaced, churning_user, first_moment, 50), 50);
}

} // namespace

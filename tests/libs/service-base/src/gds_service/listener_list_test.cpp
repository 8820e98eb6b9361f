// Keyed listener lists: order, removal now or after the notification, and
// callbacks that change the list they are called from.
#include "gds_service/listener_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using gds_service::listener_list;

TEST(listener_list, calls_every_entry_in_the_order_added)
{
    listener_list list;
    std::vector<int> calls;
    for (int key : {3, 1, 2})
        list.add(static_cast<std::uint64_t>(key), [&calls, key] { calls.push_back(key); });
    list.notify();
    list.notify();
    EXPECT_EQ(calls, (std::vector<int>{3, 1, 2, 3, 1, 2}));
}

TEST(listener_list, removal_outside_a_notification_takes_every_entry_of_the_key_at_once)
{
    listener_list list;
    std::vector<int> calls;
    list.add(7, [&] { calls.push_back(1); });
    list.add(8, [&] { calls.push_back(2); });
    list.add(7, [&] { calls.push_back(3); });
    list.remove(7);
    EXPECT_EQ(list.size(), 1u);
    list.remove(99);
    list.notify();
    EXPECT_EQ(calls, (std::vector<int>{2}));
}

// An owner that removes itself during a notification (for instance because
// it is being destroyed) must not be called again, neither later in the same
// notification nor afterwards.
TEST(listener_list, removal_during_a_notification_is_deferred_and_the_entry_no_longer_called)
{
    struct row {
        const char* name;
        std::uint64_t removing_key;  // the listener that removes
        std::uint64_t removed_key;   // the key it removes
        std::vector<std::uint64_t> first_round;
        std::vector<std::uint64_t> second_round;
    };
    const row rows[] = {
        {"removes itself", 2, 2, {1, 2, 3}, {1, 3}},
        {"removes a later entry", 1, 3, {1, 2}, {1, 2}},
        {"removes an earlier entry", 3, 1, {1, 2, 3}, {2, 3}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        listener_list list;
        std::vector<std::uint64_t> calls;
        bool first = true;
        for (std::uint64_t key : {1, 2, 3}) {
            list.add(key, [&, key] {
                calls.push_back(key);
                if (first && key == r.removing_key) {
                    list.remove(r.removed_key);
                    // Not yet erased: the list is being notified.
                    EXPECT_EQ(list.size(), 3u);
                }
            });
        }
        list.notify();
        first = false;
        EXPECT_EQ(calls, r.first_round);
        EXPECT_EQ(list.size(), 2u);
        calls.clear();
        list.notify();
        EXPECT_EQ(calls, r.second_round);
    }
}

// Entries added by a callback wait for the next notification, also when the
// additions move the list's storage while the callback runs.
TEST(listener_list, entries_added_during_a_notification_are_called_from_the_next_one)
{
    listener_list list;
    std::vector<std::string> calls;
    bool added = false;
    list.add(1, [&] {
        calls.push_back("adder");
        if (added)
            return;
        added = true;
        for (std::uint64_t key = 100; key < 164; ++key)
            list.add(key, [&calls, key] { calls.push_back(std::to_string(key)); });
    });
    list.notify();
    EXPECT_EQ(calls, (std::vector<std::string>{"adder"}));
    calls.clear();
    list.notify();
    ASSERT_EQ(calls.size(), 65u);
    EXPECT_EQ(calls.front(), "adder");
    EXPECT_EQ(calls[1], "100");
    EXPECT_EQ(calls.back(), "163");
}

// A callback that notifies its own list again runs the inner round fully;
// removals asked for in either round wait for the outer one to end.
TEST(listener_list, a_nested_notification_keeps_removals_until_the_outermost_ends)
{
    listener_list list;
    std::vector<std::uint64_t> calls;
    int depth = 0;
    list.add(1, [&] {
        calls.push_back(1);
        if (depth++ == 0) {
            list.remove(2);
            list.notify();
            EXPECT_EQ(list.size(), 2u);
        }
    });
    list.add(2, [&] { calls.push_back(2); });
    list.notify();
    EXPECT_EQ(calls, (std::vector<std::uint64_t>{1, 1}));
    EXPECT_EQ(list.size(), 1u);
}

} // namespace

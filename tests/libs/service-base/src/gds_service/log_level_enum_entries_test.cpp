// The entries of the service's log-level feature, one per level in order.
#include "gds_service/log_level_enum_entries.h"

#include <gtest/gtest.h>

#include <iterator>
#include <utility>

namespace {

// Checks that the entries run from trace to off with ascending values, each equal to its position,
// 0 to 6.
TEST(log_level_entries, name_every_level_in_order)
{
    const auto entries = gds_service::make_log_level_enum_entries();
    const std::pair<const char*, int64_t> expected[] = {{"trace", 0}, {"debug", 1},    {"info", 2}, {"warn", 3},
                                                        {"error", 4}, {"critical", 5}, {"off", 6}};
    // Stops at a wrong count, because the loop uses the entries' size to index expected.
    ASSERT_EQ(entries.size(), std::size(expected));
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].Name, expected[i].first);
        EXPECT_EQ(entries[i].Value, expected[i].second);
    }
}

} // namespace

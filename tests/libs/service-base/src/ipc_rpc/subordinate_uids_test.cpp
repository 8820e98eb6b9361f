// The person a client's uid counts as for the per-user bounds: the owner of
// the subordinate range (/etc/subuid) it lies in, else the uid itself.
#include "ipc_rpc/server/subordinate_uids.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace {

using ipc_rpc::server::subordinate_uids;

std::optional<uid_t> known_user(std::string_view name)
{
    if (name == "alice")
        return uid_t{1000};
    if (name == "root")
        return uid_t{0};
    return std::nullopt;
}

TEST(subordinate_uids, uids_of_a_range_count_as_its_owner)
{
    const subordinate_uids persons = subordinate_uids::parse("alice:100000:65536\n"
                                                             "1001:165536:65536\n"
                                                             "nobody-known:300000:10\n"
                                                             "root:400000:10\n"
                                                             "1002:0:10\n"
                                                             "broken line\n"
                                                             "1003:500000:x\n"
                                                             "1004:600000:0\n"
                                                             "1005:700000:4294967296\n"
                                                             "1006:800000:10",
                                                             known_user);
    struct row {
        uid_t uid;
        uid_t person;
    };
    for (const row& r : {
             row{100000, 1000}, row{165535, 1000}, // alice's range, both ends
             row{165536, 1001}, row{231071, 1001}, // a range owned by a uid
             row{231072, 231072},                  // just past it
             row{99999, 99999},                    // just before the first
             row{300000, 300000},                  // an owner nobody knows: no range
             row{400005, 400005},                  // root's ranges count as themselves
             row{5, 5},                            // a range from uid 0 is no range
             row{500000, 500000}, row{600000, 600000}, row{700000, 700000}, // malformed lines
             row{800009, 1006},                    // the last line, without its newline
             row{0, 0}, row{1000, 1000},
         }) {
        SCOPED_TRACE(r.uid);
        EXPECT_EQ(persons.person_of(r.uid), r.person);
    }
}

TEST(subordinate_uids, no_file_no_ranges)
{
    const subordinate_uids none = subordinate_uids::parse("", known_user);
    EXPECT_EQ(none.person_of(100000), 100000u);
}

} // namespace

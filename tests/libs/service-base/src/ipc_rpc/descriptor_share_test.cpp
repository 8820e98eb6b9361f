// The bounds that hold descriptors, narrowed to the service's descriptor
// limit: what one user, and two together, can make the service hold (its
// connections and the files it holds for them at 1 MiB each (two
// descriptors for a result file)) stays a small share of the limit; a large
// limit leaves the defaults as they are.
#include "ipc_rpc/server/descriptor_share.h"

#include "ipc_rpc/impl/handed_file_ledger.h"

#include <gtest/gtest.h>

namespace {

using ipc_rpc::resource_limits;

/// Descriptors of the files `bytes` can hold: result files at their least
/// charge each, with the descriptors each holds.
std::size_t most_file_descriptors(uint64_t bytes)
{
    using ipc_rpc::impl::handed_file_ledger;
    return static_cast<std::size_t>(bytes / handed_file_ledger::min_charge * handed_file_ledger::descriptors_per_file);
}

std::size_t most_one_user_holds(const resource_limits& limits)
{
    return limits.max_connections_per_uid + most_file_descriptors(limits.peer_bytes_per_uid);
}

TEST(descriptor_share, one_user_and_two_together_hold_a_small_share_of_the_limit)
{
    for (const rlim_t limit : {rlim_t{256}, rlim_t{1024}, rlim_t{4096}, rlim_t{65536}}) {
        const resource_limits fitted = ipc_rpc::server::fit_to_descriptor_limit({}, limit);
        EXPECT_LE(most_one_user_holds(fitted) * 2, limit / 2) << limit;
        EXPECT_LE(fitted.max_connections + most_file_descriptors(fitted.peer_bytes_total), limit / 2) << limit;
        EXPECT_GE(fitted.max_connections_per_uid, 1u) << limit;
    }
}

// Whatever the number of users (one person can be many uids), the service's
// table keeps room: all connections (root's and new users' second half
// included) and all files.
TEST(descriptor_share, all_users_together_never_fill_the_table)
{
    for (const rlim_t limit : {rlim_t{256}, rlim_t{1024}, rlim_t{4096}, rlim_t{65536}}) {
        const resource_limits fitted = ipc_rpc::server::fit_to_descriptor_limit({}, limit);
        EXPECT_LE(2 * fitted.max_connections + most_file_descriptors(fitted.peer_bytes_total), limit * 7 / 8)
            << limit;
    }
}

TEST(descriptor_share, a_large_limit_keeps_the_defaults)
{
    const resource_limits defaults;
    const resource_limits fitted = ipc_rpc::server::fit_to_descriptor_limit(defaults, 65536);
    EXPECT_EQ(fitted.max_connections, defaults.max_connections);
    EXPECT_EQ(fitted.max_connections_per_uid, defaults.max_connections_per_uid);
    EXPECT_EQ(fitted.peer_bytes_per_uid, defaults.peer_bytes_per_uid);
    EXPECT_EQ(fitted.peer_bytes_total, defaults.peer_bytes_total);
}

} // namespace

// Narrowing the bounds that hold descriptors to the descriptor limit.
#include "ipc_rpc/server/descriptor_share.h"

#include "ipc_rpc/impl/handed_file_ledger.h"

#include <algorithm>
#include <cstdint>

namespace ipc_rpc::server {

// A new user's room in memory files is the one descriptor an open hands over.
static_assert(resource_limits{}.newcomer_file_bytes == impl::handed_file_ledger::descriptor_charge);

resource_limits fit_to_descriptor_limit(resource_limits limits, rlim_t descriptor_limit) noexcept
{
    const uint64_t limit = std::min<uint64_t>(descriptor_limit, uint64_t{1} << 24);
    const auto at_most = [](auto& bound, uint64_t share) {
        using bound_type = std::remove_reference_t<decltype(bound)>;
        bound = std::min<bound_type>(bound, static_cast<bound_type>(std::max<uint64_t>(share, 1)));
    };
    at_most(limits.max_connections, limit / 8);
    at_most(limits.max_connections_per_uid, limit / 32);
    // The bytes charged for each descriptor held for a client, at least: a
    // result file holds two for its least charge.
    constexpr uint64_t per_descriptor = impl::handed_file_ledger::descriptor_charge;
    at_most(limits.peer_bytes_per_uid, limit / 16 * per_descriptor);
    at_most(limits.peer_bytes_total, limit / 4 * per_descriptor);
    return limits;
}

rlim_t present_descriptor_limit() noexcept
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 1024;
    return limit.rlim_cur;
}

} // namespace ipc_rpc::server

// Which person a client's uid belongs to, for the service's per-user bounds.
// One person may hold many uids: the subordinate ranges of /etc/subuid are
// what newuidmap lets their owner map into a user namespace of its own, so
// each uid of such a range counts as the range's owner for every per-user
// bound (connections, set-up turns, bytes, executor share, camera turns).
// Only the bounds: a client is still known and logged by its own uid.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace ipc_rpc::server {

class subordinate_uids {
public:
    /// A user name's uid, or none.
    using name_lookup = std::function<std::optional<uid_t>(std::string_view)>;

    subordinate_uids() = default;
    /// The ranges of `text`, lines "owner:first:count" (the owner a user
    /// name or a uid); a line that is no such range is passed by, and so
    /// is a range of uid 0 or owned by root (root counts as itself).
    static subordinate_uids parse(std::string_view text, const name_lookup& uid_of_name);
    /// /etc/subuid (below the test root), names by the user database; none
    /// when it cannot be read.
    static subordinate_uids load();

    /// The owner of the range `uid` lies in, else `uid` itself.
    uid_t person_of(uid_t uid) const noexcept;

private:
    struct range {
        std::uint64_t first;
        std::uint64_t end; // one past the last
        uid_t owner;
    };
    std::vector<range> ranges_; // sorted by first
};

} // namespace ipc_rpc::server

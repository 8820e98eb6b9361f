// A service id of a test's own: the socket in a fresh temporary folder
// (under TMPDIR) and a base name that no other test uses. The folder and
// whatever was left in it are removed at the end.
#pragma once

#include "ipc_rpc/service_id.h"

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace ipc_rpc_test {

class temp_service_location {
public:
    /// Tests that switch to other users pass `reachable_by_other_users`: the
    /// folder then lies directly in /tmp, because TMPDIR itself may be private
    /// to this user (a `mktemp -d` folder is 0700) and others could not reach
    /// a socket below it.
    enum class reach { this_user, other_users };
    explicit temp_service_location(reach who = reach::this_user);
    ~temp_service_location();
    temp_service_location(const temp_service_location&) = delete;
    temp_service_location& operator=(const temp_service_location&) = delete;

    const ipc_rpc::service_id& id() const noexcept { return id_; }
    const std::string& folder() const noexcept { return folder_; }
    /// The shared-memory objects of this location's connections that process
    /// `pid` has mapped (their labels, from /proc/<pid>/maps).
    std::vector<std::string> mapped_objects(pid_t pid = 0) const;

private:
    std::string folder_;
    ipc_rpc::service_id id_;
};

/// The descriptors process `pid` (0: this one) holds open.
std::size_t open_descriptor_count(pid_t pid = 0);

} // namespace ipc_rpc_test

// What a client whose take of a camera's stream channel was refused may
// learn of the holder: the holder's user (uid and name) always, since every
// local user sees which user owns a process; its pid and program name only
// when the asking client is of the same user or privileged.
#pragma once

#include "gds_shared/gds_ipc_interface/service_records.h"
#include "ipc_rpc/linux/peer_credentials.h"

#include <optional>
#include <string>
#include <sys/types.h>

namespace u3vdrv_service {

using ipc_rpc::impl_linux::peer_credentials;

/// The answer for `asking` about `holder` (each as the kernel saw the
/// client connect; empty when a side has no connection). `privileged`: the
/// asking client is of uid 0 or of the service's own uid.
gds_ipc_interface::stream_channel_holder_info describe_stream_channel_holder(
    const std::optional<peer_credentials>& holder, const std::optional<peer_credentials>& asking, bool privileged);

/// The machine's name for the uid, printable and at most 64 bytes; empty when it has none.
std::string user_name_of(uid_t uid);
/// The process's program as its command line names it (whole, up to 4096
/// bytes), else its 15-character comm; printable; empty when the process is gone.
std::string program_name_of(pid_t pid);

} // namespace u3vdrv_service

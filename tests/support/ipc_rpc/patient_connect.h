// Connecting a test client when the machine may be very busy.
#pragma once

#include "ipc_rpc/client/client_instance.h"

#include <system_error>

namespace ipc_rpc_test {

// The layer bounds a connect by one second, which is right for a user's
// machine; a test machine running sanitizers with every core busy can miss it
// while the service is fine, so a timeout alone is tried again a few times.
// Every other failure is returned at once.
template <typename... Args>
auto connect_patiently(ipc_rpc::client::client_instance& client, const Args&... args)
{
    constexpr int attempts = 4;
    auto connected = client.connect(args...);
    for (int attempt = 1; attempt < attempts && !connected && connected.error() == std::errc::timed_out; ++attempt)
        connected = client.connect(args...);
    return connected;
}

} // namespace ipc_rpc_test

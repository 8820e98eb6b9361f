// The notification target of one client's connection in the service: owned
// by the connection's entry, which detaches it first when it goes, and held
// weakly by every object that raises one of its ids. A raise that runs while
// the connection ends holds this small object only, so the entry, and the
// client's objects with it, always end on the thread that lets the entry go.
#pragma once

#include "ipc_rpc/rpc_connection_client.h"

#include <cstdint>
#include <mutex>

namespace ipc_rpc::impl {

class client_connection_entry;

class connection_notifications final : public notification_target {
public:
    explicit connection_notifications(client_connection_entry& entry) noexcept : entry_(&entry) {}

    bool signal(uint64_t id) override;
    void free(uint64_t id) override;
    /// The entry is going: waits for a signal or free under way, then does nothing any more.
    void detach() noexcept;

private:
    std::mutex mutex_;
    client_connection_entry* entry_; // guarded by mutex_; null once detached
};

} // namespace ipc_rpc::impl

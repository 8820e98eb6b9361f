// A client of the RPC layer written against the wire format directly, for
// the programs that attack the service (the hostile-client tests' process,
// the benchmark of the service under attack): it connects, takes the
// service's announce and announces itself, writes call packets into the
// ring and reads reply packets, and does nothing else. In particular it
// reads its control socket only when asked, as a hostile client may never.
#pragma once

#include "ipc_rpc/linux/shm_channel.h"
#include "ipc_rpc/linux/unique_fd.h"
#include "ipc_rpc/rpc_types.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace ipc_rpc_test {

/// A connected control socket; empty when the connect failed.
ipc_rpc::impl_linux::unique_fd connect_to(const char* path);

struct handshake {
    ipc_rpc::impl_linux::unique_fd socket;
    ipc_rpc::impl_linux::unique_fd to_client;
    ipc_rpc::impl_linux::unique_fd from_client;
};

/// Connects and takes the service's announce with its two objects.
std::optional<handshake> start(const char* path);
/// Sends a proper client announce.
bool announce(const handshake& made, std::string_view client_id = "hostile");

/// A connected and announced client with both channels mapped.
struct wire_client {
    handshake made;
    ipc_rpc::impl::shm_channel outgoing;
    ipc_rpc::impl::shm_channel incoming;
};

std::unique_ptr<wire_client> connect_client(const char* path, std::string_view client_id = "hostile");

/// A whole free slot, waiting for the service to take packets; empty once closed.
std::span<std::byte> next_slot(ipc_rpc::impl::shm_channel& channel);
/// One call of a block that fits one packet.
bool send_call(ipc_rpc::impl::shm_channel& channel, uint64_t seq_id, std::string_view name,
               std::span<const std::byte> block, ipc_rpc::object_handle handle = 0);
/// Releases a handle without waiting for a reply.
bool send_close(ipc_rpc::impl::shm_channel& channel, uint64_t seq_id, ipc_rpc::object_handle handle);

struct reply {
    uint8_t kind = 0;    // 0: none came
    int32_t code = 0;    // of a ret_err
    std::vector<std::byte> block; // of a one-packet ret_start
};
/// The next reply packet in the ring within `limit`.
reply next_reply(ipc_rpc::impl::shm_channel& incoming, std::chrono::milliseconds limit);

} // namespace ipc_rpc_test

// An in-memory channel_interface that records every packet sent through it,
// cut to its packet_size, and can be told to refuse acquisitions or sends
// after a number of packets (a channel that closes mid-block).
#pragma once

#include "ipc_rpc/impl/channel_interface.h"

#include <array>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

namespace ipc_rpc_test {

class recording_channel final : public ipc_rpc::impl::channel_interface {
public:
    std::span<std::byte> acquire_send_buffer() override;
    bool send_packet(std::span<std::byte> slot) override;
    std::string_view peer_id() const override { return peer; }

    std::vector<std::vector<std::byte>> packets;
    std::string peer = "test-peer";
    std::size_t acquisitions_allowed = std::numeric_limits<std::size_t>::max();
    std::size_t sends_allowed = std::numeric_limits<std::size_t>::max();

private:
    std::array<std::byte, 4096> slot_{};
};

} // namespace ipc_rpc_test

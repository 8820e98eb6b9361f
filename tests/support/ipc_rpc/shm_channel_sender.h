// A channel_interface over the writing end of a shared-memory channel, as the
// connection objects provide it, for tests and the fuzz target.
#pragma once

#include "ipc_rpc/impl/channel_interface.h"
#include "ipc_rpc/linux/shm_channel.h"

#include <string>

namespace ipc_rpc_test {

class shm_channel_sender final : public ipc_rpc::impl::channel_interface {
public:
    explicit shm_channel_sender(ipc_rpc::impl::shm_channel& channel) : channel_(channel) {}

    std::span<std::byte> acquire_send_buffer() override { return channel_.acquire_send_slot(); }
    bool send_packet(std::span<std::byte> slot) override { return channel_.push_packet(slot); }
    std::string_view peer_id() const override { return "shm-peer"; }

private:
    ipc_rpc::impl::shm_channel& channel_;
};

} // namespace ipc_rpc_test

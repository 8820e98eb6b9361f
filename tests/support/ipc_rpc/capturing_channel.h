// A thread-safe channel_interface fake for tests whose sends come from other
// threads (callers, executor tasks): records every packet cut to its
// packet_size and lets a test wait, with a time limit, for a number of them.
#pragma once

#include "ipc_rpc/impl/channel_interface.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ipc_rpc_test {

class capturing_channel final : public ipc_rpc::impl::channel_interface {
public:
    std::span<std::byte> acquire_send_buffer() override;
    bool send_packet(std::span<std::byte> slot) override;
    std::string_view peer_id() const override { return "capture-peer"; }

    /// True once at least `count` packets were sent (waits at most `limit`).
    bool wait_for(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5));
    std::vector<std::vector<std::byte>> packets() const;
    /// From now on acquisitions return empty spans (a closed channel).
    void close();

private:
    mutable std::mutex mutex_;
    std::condition_variable sent_;
    std::vector<std::vector<std::byte>> packets_;
    bool closed_ = false;
    // Every acquisition gets a slot of its own: senders run concurrently.
    std::vector<std::unique_ptr<std::byte[]>> slots_;
};

} // namespace ipc_rpc_test

// The 512 notification ids of one service connection. The service hands an
// id to its client inside a call result and signals it when the event
// happens; ids are per connection, lowest free first.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <system_error>

namespace ipc_rpc::impl {

class notification_id_set {
public:
    static constexpr std::size_t id_count = 512;

    /// The lowest free id, now taken; empty when all 512 are taken.
    std::optional<uint64_t> allocate();
    /// Frees an id (a free one stays free); ids of 512 or more are refused
    /// with result_out_of_range and change nothing.
    std::error_code free(uint64_t id);

private:
    std::mutex mutex_;
    std::bitset<id_count> taken_;
};

} // namespace ipc_rpc::impl

// The recording channel fake.
#include "support/ipc_rpc/recording_channel.h"

#include <cstdint>
#include <cstring>

namespace ipc_rpc_test {

std::span<std::byte> recording_channel::acquire_send_buffer()
{
    if (acquisitions_allowed == 0)
        return {};
    --acquisitions_allowed;
    // Stale bytes from an earlier packet show whether a writer leaves them.
    slot_.fill(std::byte{0xcd});
    return slot_;
}

bool recording_channel::send_packet(std::span<std::byte> slot)
{
    if (sends_allowed == 0)
        return false;
    --sends_allowed;
    uint32_t size = 0;
    std::memcpy(&size, slot.data() + 4, sizeof size);
    packets.emplace_back(slot.begin(), slot.begin() + std::min<std::size_t>(size, slot.size()));
    return true;
}

} // namespace ipc_rpc_test

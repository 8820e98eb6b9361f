// The capturing channel fake.
#include "support/ipc_rpc/capturing_channel.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

namespace ipc_rpc_test {

std::span<std::byte> capturing_channel::acquire_send_buffer()
{
    // Callers on several threads grow slots_ at once. That growth moves the owning pointers and
    // not the blocks, so spans handed out earlier stay valid until the channel is destroyed.
    std::lock_guard lock(mutex_);
    if (closed_)
        return {};
    slots_.push_back(std::make_unique<std::byte[]>(4096));
    std::fill_n(slots_.back().get(), 4096, std::byte{0xcd});
    return {slots_.back().get(), 4096};
}

bool capturing_channel::send_packet(std::span<std::byte> slot)
{
    uint32_t size = 0;
    // packet_size sits at byte offset 4, so a slot must hold at least 8 bytes.
    std::memcpy(&size, slot.data() + 4, sizeof size);
    std::lock_guard lock(mutex_);
    if (closed_)
        return false;
    // A size beyond the slot is cut to it: 5000 in a 4096-byte slot records 4096 bytes.
    packets_.emplace_back(slot.begin(), slot.begin() + std::min<std::size_t>(size, slot.size()));
    sent_.notify_all();
    return true;
}

bool capturing_channel::wait_for(std::size_t count, std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex_);
    return sent_.wait_for(lock, limit, [&] { return packets_.size() >= count; });
}

std::vector<std::vector<std::byte>> capturing_channel::packets() const
{
    std::lock_guard lock(mutex_);
    return packets_;
}

void capturing_channel::close()
{
    std::lock_guard lock(mutex_);
    closed_ = true;
}

} // namespace ipc_rpc_test

// Frame slot construction and reset.
#include "u3v_device/stream_channel_frame_data.h"

namespace u3vdrv::impl {

stream_channel_frame_data::stream_channel_frame_data(std::uint32_t expected, std::size_t leader_size,
                                                     std::size_t trailer_size)
    : leader_buffer(leader_size, 0), trailer_buffer(trailer_size, 0), payload_transfers_expected(expected)
{
}

// Keeps buffer and sequence, so that a parked frame can be submitted again into the same memory
// and in its queue order.
void stream_channel_frame_data::restart() noexcept
{
    image_info = {};
    frame_info = {};
    data_transfers_received = 0;
    state = 0;
    transfers_completed = 0;
    transfers_with_data = 0;
    ended = false;
    mixed_blocks = false;
    drained.store(false);
    cut_short = false;
    parked = false;
    // The submission's own count, as for a newly queued frame.
    outstanding.store(1);
    failed.store(false);
}

void stream_channel_frame_data::reset() noexcept
{
    restart();
    buffer = {};
    sequence = 0;
    // Replaces the 1 that restart has just stored: a free slot has no submission holding a count.
    outstanding.store(0);
    // Comes last, so that a thread that sees the slot free also sees its fields cleared.
    free.exchange(true);
}

} // namespace u3vdrv::impl

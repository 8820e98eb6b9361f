// One frame slot of a stream channel: the leader and trailer buffers that
// their transfers fill, the consumer buffer the payload transfers fill, and
// what has come back so far. Slots live as long as their channel and are
// reused frame after frame.
//
// A slot is released only when every transfer submitted for its frame has
// come back: `outstanding` counts the submitted transfers that have not,
// plus one while the frame's submission is still going on. Whoever brings it
// to zero finishes the frame, so neither a failed sibling nor a racing
// completion hands the consumer's buffer back while the camera may still
// write into it.
//
// A frame whose block ended before its last transfer (an early trailer, or
// the next block's leader inside it) is `ended`: what its remaining
// transfers bring is not its data, so they are withdrawn and whatever they
// still return is ignored. When such a withdrawal came too late (data was
// waiting for the transfers: the host is behind the camera), the channel
// drains: every frame in flight is `drained`; one that got no data at all is
// `parked` again and submitted anew at the start of a block, one that got
// some is handed on incomplete.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "u3v_device/stream_channel_records.h"

namespace u3vdrv::impl {

class stream_channel_frame_data {
public:
    static constexpr std::uint32_t state_leader = 1;
    static constexpr std::uint32_t state_payload = 2;
    static constexpr std::uint32_t state_trailer = 4;
    static constexpr std::uint32_t state_complete = 7;

    stream_channel_frame_data(std::uint32_t payload_transfers_expected, std::size_t leader_size,
                              std::size_t trailer_size);
    virtual ~stream_channel_frame_data() = default;

    // Back to an empty free slot; the free flag is set last.
    void reset() noexcept;
    // Back to a frame not yet submitted, with its buffer and place in the queue.
    void restart() noexcept;

    std::vector<std::uint8_t> leader_buffer;
    std::vector<std::uint8_t> trailer_buffer;
    stream_channel_buffer buffer{};
    stream_channel_image_info image_info{};
    stream_channel_frame_info frame_info{};
    std::uint32_t payload_transfers_expected = 0;
    std::uint32_t data_transfers_received = 0;
    std::uint32_t state = 0;
    std::uint32_t transfers_completed = 0;
    // Of transfers_completed: those that brought bytes.
    std::uint32_t transfers_with_data = 0;
    std::atomic<bool> free{true};
    // Order in which the consumer queued the frames: parked frames go out in it.
    std::uint64_t sequence = 0;

    // Where each completion sits in the frame: the leader first, the
    // payload transfers, the trailer last. Completions come back in order.
    std::uint32_t trailer_position() const noexcept { return payload_transfers_expected + 1; }

    // Changed by completions only, which the event thread delivers one at a time.
    bool ended = false;
    // Leader and trailer name different blocks: the frame mixes two of them.
    bool mixed_blocks = false;
    // Withdrawn by a drain: a transfer coming back cancelled is no fault.
    std::atomic<bool> drained{false};
    // A transfer withdrawn by a drain came back without its data.
    bool cut_short = false;
    // Accepted but not submitted: waits for the end of a drain. Under the channel's queue lock.
    bool parked = false;

    // Submitted transfers not yet back, plus one while submission goes on.
    std::atomic<std::uint32_t> outstanding{0};
    // A transfer of this frame failed or was cancelled.
    std::atomic<bool> failed{false};
};

} // namespace u3vdrv::impl

// Block-id bookkeeping of a stream channel: every new block id counts as
// delivered, and a jump over ids counts the missing ones as skipped (lost
// by camera or bus) or, when the channel had no buffer queued just before,
// as underrun (lost for want of a buffer). Not thread-safe: the channel
// updates it from finished frames only.
#pragma once

#include <cstdint>

#include "u3v_device/stream_channel_records.h"

namespace u3vdrv::impl {

class block_id_statistics {
public:
    void reset() noexcept { *this = {}; }
    // The queue ran empty (no frame pending): the next gap is an underrun.
    void note_ran_empty(bool ran_empty) noexcept { ran_empty_ = ran_empty; }
    void update(std::uint64_t block_id) noexcept;

    const stream_channel_statistics& statistics() const noexcept { return statistics_; }
    std::uint64_t last_block_id() const noexcept { return last_block_id_; }
    bool ran_empty() const noexcept { return ran_empty_; }

private:
    stream_channel_statistics statistics_{};
    std::uint64_t last_block_id_ = 0;
    bool ran_empty_ = false;
};

} // namespace u3vdrv::impl

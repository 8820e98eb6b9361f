// How one frame's payload is cut into bulk transfers: as many transfers of
// the maximum size as fit into the required payload, then one shorter
// transfer for the rest, every size rounded up to the stream interface's
// alignment. The sizes are written into the camera's 32-bit SIRM registers.
#pragma once

#include <cstdint>
#include <expected>
#include <system_error>

namespace u3vdrv::impl {

struct stream_transfer_split {
    std::uint32_t transfer_size = 0;   // aligned
    std::uint32_t transfer_count = 0;
    std::uint32_t final_transfer1_size = 0;  // aligned; 0 when there is none

    std::uint64_t transfers_per_frame() const { return std::uint64_t{transfer_count} + (final_transfer1_size != 0 ? 1 : 0); }
    std::uint64_t total_size() const
    {
        return std::uint64_t{transfer_size} * transfer_count + final_transfer1_size;
    }
};

// (x + A - 1) AND NOT (A - 1) in 32 bits; none when that wraps.
std::expected<std::uint32_t, std::error_code> align_up_32(std::uint64_t value, std::uint32_t alignment) noexcept;

// Splits a required payload for a maximum transfer size and a power-of-two
// alignment. value_too_large when a count or size does not fit the 32-bit
// registers; invalid_argument for an empty payload, or when a transfer would
// start at or past the end of a buffer of the required payload size (a
// maximum that is not a multiple of the alignment can do that).
std::expected<stream_transfer_split, std::error_code> split_stream_payload(std::uint64_t required_payload_size,
                                                                          std::uint64_t maximum_transfer_size,
                                                                          std::uint32_t alignment) noexcept;

} // namespace u3vdrv::impl

// The payload split and its 32-bit rounding, with the checks that keep every
// transfer inside the consumer's buffer.
#include "u3v_device/stream_transfer_split.h"

#include <limits>

namespace u3vdrv::impl {

namespace {

std::error_code too_large()
{
    return std::make_error_code(std::errc::value_too_large);
}

} // namespace

// Works by adding alignment - 1 and masking off the low bits, which rounds correctly only for a
// power of two: 1025 with alignment 1024 gives 2048, while 1024 stays 1024 and 0 stays 0.
std::expected<std::uint32_t, std::error_code> align_up_32(std::uint64_t value, std::uint32_t alignment) noexcept
{
    if (value > std::numeric_limits<std::uint32_t>::max() || alignment == 0)
        return std::unexpected(too_large());
    const auto x = static_cast<std::uint32_t>(value);
    const std::uint32_t aligned = (x + alignment - 1) & ~(alignment - 1);
    // The 32-bit sum wraps for values near the top: 0xFFFFFFFF with alignment 1024 comes out as 0,
    // below x.
    if (aligned < x)
        return std::unexpected(too_large());
    return aligned;
}

std::expected<stream_transfer_split, std::error_code> split_stream_payload(std::uint64_t required_payload_size,
                                                                          std::uint64_t maximum_transfer_size,
                                                                          std::uint32_t alignment) noexcept
{
    const std::uint64_t payload = required_payload_size;
    if (payload == 0 || maximum_transfer_size == 0)
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    std::uint64_t count = 1;
    std::uint64_t remainder = 0;
    std::uint64_t size = payload;
    // A payload of 2500 with a maximum of 1024 gives count 2 and remainder 452. A payload that
    // fits into the maximum keeps count 1 and remainder 0.
    if (maximum_transfer_size < payload) {
        count = payload / maximum_transfer_size;
        remainder = payload % maximum_transfer_size;
        size = maximum_transfer_size;
    }
    if (count > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(too_large());
    const auto aligned_size = align_up_32(size, alignment);
    if (!aligned_size)
        return std::unexpected(aligned_size.error());
    // A remainder of 0 stays 0, which later means that there is no final transfer.
    const auto aligned_remainder = align_up_32(remainder, alignment);
    if (!aligned_remainder)
        return std::unexpected(aligned_remainder.error());

    stream_transfer_split split{*aligned_size, static_cast<std::uint32_t>(count), *aligned_remainder};
    // Rounding the transfer size up can push later transfers past the payload.
    const std::uint64_t last_full_offset = (count - 1) * std::uint64_t{split.transfer_size};
    // Both factors fit into 32 bits, so the 64-bit products cannot overflow. Payload 100, maximum
    // 10, alignment 16: ten transfers of 16 bytes, the last starting at 144, so the split is
    // refused.
    const std::uint64_t final_offset = count * std::uint64_t{split.transfer_size};
    if (last_full_offset >= payload || (split.final_transfer1_size != 0 && final_offset >= payload))
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    return split;
}

} // namespace u3vdrv::impl

// The payload split into bulk transfers: the sizes written into the SIRM, the
// frame total, and the splits that must be refused.
#include "u3v_device/stream_transfer_split.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <system_error>

namespace {

using u3vdrv::impl::split_stream_payload;

// payload, maximum and alignment are the inputs; the remaining numbers are the expected split.
// total is the sum of the aligned transfers, so it can exceed payload.
struct split_case {
    const char* name;
    std::uint64_t payload;
    std::uint64_t maximum;
    std::uint32_t alignment;
    std::uint32_t transfer_size;
    std::uint32_t transfer_count;
    std::uint32_t final_size;
    std::uint64_t per_frame;
    std::uint64_t total;
};

// A payload that fits into one transfer is rounded up as a whole: 1000000 becomes 1000448 at 512
// alignment and needs no final transfer. With alignment 1 nothing is rounded, so 1001 bytes split
// into 1000 and 1.
TEST(stream_transfer_split, splits_and_aligns)
{
    const split_case cases[] = {
        {"five_megabytes_two_transfers", 5000000, 3145728, 1024, 3145728, 1, 1854464, 2, 5000192},
        {"one_megabyte_one_transfer", 1000000, 3145728, 512, 1000448, 1, 0, 1, 1000448},
        {"exact_multiple_no_final", 2 * 4096, 4096, 1024, 4096, 2, 0, 2, 8192},
        {"payload_equal_to_maximum", 4096, 4096, 1024, 4096, 1, 0, 1, 4096},
        {"alignment_one", 1001, 1000, 1, 1000, 1, 1, 2, 1001},
        {"mono8_2048x1536", 2048 * 1536, 3145728, 1024, 3145728, 1, 0, 1, 3145728},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto split = split_stream_payload(c.payload, c.maximum, c.alignment);
        ASSERT_TRUE(split.has_value()) << split.error().message();
        EXPECT_EQ(split->transfer_size, c.transfer_size);
        EXPECT_EQ(split->transfer_count, c.transfer_count);
        EXPECT_EQ(split->final_transfer1_size, c.final_size);
        EXPECT_EQ(split->transfers_per_frame(), c.per_frame);
        EXPECT_EQ(split->total_size(), c.total);
    }
}

struct refused_case {
    const char* name;
    std::uint64_t payload;
    std::uint64_t maximum;
    std::uint32_t alignment;
    std::errc error;
};

// Sizes and counts must fit 32-bit registers. 0xFFFFFF01 fits by itself, but rounding it up to a
// multiple of 1024 gives 2^32, which would be stored as 0. In the last row the size is fine and
// the count, 2^33 one-byte transfers, is too large.
TEST(stream_transfer_split, refuses_splits_that_do_not_fit)
{
    const refused_case cases[] = {
        // Rounding 2000 up to 2048 puts the final transfer at 6144, past a 6001-byte buffer.
        {"final_transfer_past_the_payload", 6001, 2000, 1024, std::errc::invalid_argument},
        {"empty_payload", 0, 4096, 1024, std::errc::invalid_argument},
        {"transfer_size_over_32_bits", 0x1'0000'0000ull, 0x1'0000'0000ull, 1, std::errc::value_too_large},
        {"rounding_wraps_32_bits", 0xFFFF'FF01ull, 0x1'0000'0000ull, 1024, std::errc::value_too_large},
        {"count_over_32_bits", 0x2'0000'0000ull, 1, 1, std::errc::value_too_large},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto split = split_stream_payload(c.payload, c.maximum, c.alignment);
        // Stops the test on an unexpected success, since error() may be read only when there is no
        // value.
        ASSERT_FALSE(split.has_value());
        EXPECT_EQ(split.error(), std::make_error_code(c.error));
    }
}

} // namespace

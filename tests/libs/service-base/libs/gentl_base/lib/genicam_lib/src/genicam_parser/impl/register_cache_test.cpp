// The port's register cache: a hit needs a valid entry at the address that
// holds every byte asked for; writes invalidate every overlapping entry.
#include "genicam_parser/impl/register_cache.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

using GenICam::impl::register_cache;

// Drives register_cache on its own, with made-up byte blocks and no device behind it. Entries go
// in through store or update, then the tests probe them in two ways: lookup also copies the bytes
// out, while holds only tells whether the entry at an address is valid. The entry count from size
// includes entries that were cleared, so it shows reuse and growth, not validity. Each test builds
// its own cache, so no order between tests matters.
std::vector<std::byte> filled(std::size_t length, int value)
{
    return std::vector<std::byte>(length, static_cast<std::byte>(value));
}

TEST(register_cache, answers_only_requests_that_fit_the_held_bytes)
{
    register_cache cache;
    cache.store(0x100, filled(4, 0xAB));
    std::array<std::byte, 8> out{};
    EXPECT_TRUE(cache.lookup(0x100, std::span(out).first(4)));
    // The last byte asked for is checked, since out starts as zeros and a short copy would leave 0
    // here.
    EXPECT_EQ(out[3], std::byte{0xAB});
    EXPECT_TRUE(cache.lookup(0x100, std::span(out).first(2))) << "a shorter read is held";
    EXPECT_FALSE(cache.lookup(0x100, out)) << "8 bytes asked, 4 held";
    // 0x104 is the first address past the entry, whose last byte is at 0x103.
    EXPECT_FALSE(cache.lookup(0x104, std::span(out).first(4)));
    // 0x0FF to 0x102 shares three bytes with the entry, but the first byte is not held, so the
    // request misses.
    EXPECT_FALSE(cache.lookup(0x0FF, std::span(out).first(4)));

    // Storing the longer read replaces the entry in place.
    cache.store(0x100, filled(8, 0xCD));
    EXPECT_TRUE(cache.lookup(0x100, out));
    EXPECT_EQ(cache.size(), 1U);
}

TEST(register_cache, keeps_entries_in_descending_order_and_reuses_them)
{
    register_cache cache;
    // The addresses come in neither rising nor falling order, and one is negative, so entries must
    // be inserted in front, behind and in between.
    for (std::int64_t address : {0x20, 0x40, 0x10, 0x30, -0x10}) {
        cache.store(address, filled(4, static_cast<int>(address & 0xFF)));
    }
    std::array<std::byte, 4> out{};
    for (std::int64_t address : {0x20, 0x40, 0x10, 0x30, -0x10}) {
        ASSERT_TRUE(cache.lookup(address, out)) << address;
        // Each entry was filled with the low byte of its own address, so a lookup that landed on a
        // neighbour would show. For -0x10 that byte is 0xF0.
        EXPECT_EQ(out[0], static_cast<std::byte>(address & 0xFF));
    }
    cache.clear();
    EXPECT_FALSE(cache.holds(0x20));
    cache.store(0x20, filled(4, 1));
    EXPECT_TRUE(cache.holds(0x20));
    EXPECT_EQ(cache.size(), 5U) << "cleared entries stay and are reused";
}

struct overlap_case {
    const char* name;
    std::int64_t cached_address;
    std::size_t cached_length;
    bool still_valid;
};

class register_cache_invalidation : public ::testing::TestWithParam<overlap_case> {};

TEST_P(register_cache_invalidation, write_of_four_bytes_at_0x100)
{
    const auto& row = GetParam();
    register_cache cache;
    cache.store(row.cached_address, filled(row.cached_length, 7));
    // The write covers 0x100 to 0x103. An entry at 0xFC with 4 bytes ends at 0xFF and survives;
    // with 8 bytes it ends at 0x103 and must go.
    cache.invalidate_range(0x100, 4);
    EXPECT_EQ(cache.holds(row.cached_address), row.still_valid);
}

// An entry that shares any byte with the written range no longer matches
// the device: also the lower entry that ends exactly at the range's end.
INSTANTIATE_TEST_SUITE_P(register_cache, register_cache_invalidation,
                         ::testing::Values(overlap_case{"same_address", 0x100, 4, false},
                                           overlap_case{"inside", 0x102, 2, false},
                                           overlap_case{"lower_ending_at_start", 0xFC, 4, true},
                                           overlap_case{"lower_ending_at_end", 0xFC, 8, false},
                                           overlap_case{"lower_reaching_beyond", 0xFE, 8, false},
                                           overlap_case{"just_after", 0x104, 4, true},
                                           overlap_case{"far_below", 0x10, 8, true}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(register_cache, update_changes_only_an_existing_entry)
{
    register_cache cache;
    // An unknown address is reported as false and adds no entry.
    EXPECT_FALSE(cache.update(0x10, filled(4, 1)));
    EXPECT_EQ(cache.size(), 0U);

    cache.store(0x10, filled(8, 1));
    // This second entry lies over bytes 4 to 7 of the first, so the update below must invalidate
    // by the 4 bytes written, not by the 8 bytes the first entry holds.
    cache.store(0x14, filled(4, 1));
    ASSERT_TRUE(cache.update(0x10, filled(4, 2)));
    std::array<std::byte, 8> out{};
    ASSERT_TRUE(cache.lookup(0x10, out)) << "the entry keeps its 8 bytes";
    EXPECT_EQ(out[0], std::byte{2});
    EXPECT_EQ(out[7], std::byte{1});
    EXPECT_TRUE(cache.holds(0x14)) << "bytes 4 to 7 were not written";

    // An entry that was not valid keeps only the written bytes.
    cache.invalidate_range(0x10, 8);
    // The result tells that an entry exists at the address, not that it was valid before.
    ASSERT_TRUE(cache.update(0x10, filled(2, 3)));
    EXPECT_TRUE(cache.lookup(0x10, std::span(out).first(2)));
    EXPECT_FALSE(cache.lookup(0x10, std::span(out).first(4)));
}

TEST(register_cache, holds_a_bounded_number_of_registers)
{
    register_cache cache;
    const auto count = static_cast<std::int64_t>(register_cache::max_entries);
    // Fills the cache exactly to its bound with adjoining 8-byte registers, from max_entries * 8
    // down to 8. Address 0 stays free for the store that goes one beyond.
    for (std::int64_t address = count * 8; address > 0; address -= 8) {
        cache.store(address, filled(8, 1));
    }
    ASSERT_EQ(cache.size(), register_cache::max_entries);
    cache.store(0, filled(4, 2));
    EXPECT_FALSE(cache.holds(0)) << "a new address beyond the bound is not cached";
    cache.store(8, filled(4, 3));
    std::array<std::byte, 4> out{};
    ASSERT_TRUE(cache.lookup(8, out)) << "known addresses still are";
    EXPECT_EQ(out[0], std::byte{3});
    // Bytes 0 to 11 are written: the entry at 8 is hit, the one at 16 is not.
    cache.invalidate_range(0, 12);
    EXPECT_FALSE(cache.holds(8));
    EXPECT_TRUE(cache.holds(16));
}

TEST(register_cache, extreme_addresses_and_lengths_do_not_overflow)
{
    constexpr auto top = std::numeric_limits<std::int64_t>::max();
    constexpr auto bottom = std::numeric_limits<std::int64_t>::min();
    register_cache cache;
    // Only four addresses are left from top - 3 on, so start plus length does not fit a signed
    // 64-bit number.
    cache.store(top - 3, filled(8, 1));
    cache.store(bottom, filled(8, 2));
    cache.store(0, filled(8, 3));

    // Starting at the lowest address, this length reaches up to top - 1, which still touches the
    // entry at top - 3.
    cache.invalidate_range(bottom, std::numeric_limits<std::uint64_t>::max());
    EXPECT_FALSE(cache.holds(bottom));
    EXPECT_FALSE(cache.holds(0));
    EXPECT_FALSE(cache.holds(top - 3));

    cache.store(top - 3, filled(8, 1));
    cache.store(bottom, filled(8, 2));
    cache.invalidate_range(top, 1);
    EXPECT_FALSE(cache.holds(top - 3)) << "reaches the last address";
    EXPECT_TRUE(cache.holds(bottom)) << "addresses do not wrap around";
    // A length of 0 covers no byte, so nothing may be dropped.
    cache.invalidate_range(0x40, 0);
    EXPECT_TRUE(cache.holds(bottom));
}

} // namespace

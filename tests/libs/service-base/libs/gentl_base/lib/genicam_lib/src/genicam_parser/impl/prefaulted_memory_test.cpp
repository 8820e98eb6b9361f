// The prefaulted first block of a document's arena: usable memory of at least
// the size asked, zeroed, on a huge-page boundary from 1 MiB on.
#include "genicam_parser/impl/prefaulted_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

using GenICam::impl::prefaulted_memory;

constexpr std::size_t mib = std::size_t{1} << 20;

// A request in bytes and the alignment its block must have: a 4096-byte page, or 2 MiB for the
// large ones.
struct block_case {
    const char* name;
    std::size_t bytes;
    std::size_t alignment;
};

class prefaulted_block : public ::testing::TestWithParam<block_case> {};

// The size may be rounded up, so the checks use block.size() and not the request; the last byte
// proves that the whole block is usable.
TEST_P(prefaulted_block, is_zeroed_writable_and_aligned)
{
    const block_case& row = GetParam();
    const prefaulted_memory block(row.bytes);
    ASSERT_NE(block.data(), nullptr);
    ASSERT_GE(block.size(), row.bytes);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.data()) % row.alignment, 0U);
    auto* bytes = static_cast<unsigned char*>(block.data());
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[block.size() - 1], 0);
    std::memset(bytes, 0xA5, block.size());
    EXPECT_EQ(bytes[block.size() - 1], 0xA5);
}

// One byte below 1 MiB still needs just page alignment, while 1 MiB itself needs 2 MiB.
INSTANTIATE_TEST_SUITE_P(sizes, prefaulted_block,
                         ::testing::Values(block_case{"one_byte", 1, 4096}, block_case{"one_page", 4096, 4096},
                                           block_case{"below_a_huge_page", mib - 1, 4096},
                                           block_case{"one_mebibyte", mib, 2 * mib},
                                           block_case{"three_mebibytes_and_a_byte", 3 * mib + 1, 2 * mib}),
                         [](const ::testing::TestParamInfo<block_case>& row) { return row.param.name; });

// Rounding SIZE_MAX up to a page would wrap to a tiny size, and half the address space can't be
// mapped. Both must end in a null block of size 0, without an exception.
TEST(prefaulted_block_edges, nothing_asked_and_too_much_asked_give_an_empty_block)
{
    for (const std::size_t bytes : {std::size_t{0}, SIZE_MAX, SIZE_MAX / 2 + 1}) {
        const prefaulted_memory block(bytes);
        EXPECT_EQ(block.data(), nullptr) << bytes;
        EXPECT_EQ(block.size(), 0U) << bytes;
    }
}

} // namespace

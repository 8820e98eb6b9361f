// Which flash blocks an upload erases.
#include <gtest/gtest.h>

#include <vector>

#include "libtrel/firmware_update/flash_erase_blocks.h"

namespace {

using libtrel::firmware_update::erase_blocks;
using libtrel::firmware_update::UploadItem;

// The bytes are all zero because the expected blocks follow from offset and size alone.
UploadItem item(std::uint32_t offset, std::size_t size) { return {std::vector<std::uint8_t>(size, 0), offset}; }

// The start is rounded down to a block, and the block of the last byte is the last one erased. For
// 0x18000 plus 0x10000 bytes the last byte is 0x27FFF, giving blocks 0x10000 and 0x20000.
TEST(EraseBlocks, TouchedBlocksOnceAscending) {
    struct row {
        const char* name;
        std::vector<UploadItem> items;
        std::uint32_t block_size;
        std::vector<std::uint32_t> expected;
    };
    // An empty item still counts for the block it lies in: 0x2345 gives 0x2000. The last block of
    // the range ends at exactly 2^32, a value that does not fit in 32 bits but must still be
    // accepted.
    const std::vector<row> rows = {
        {"item straddles two blocks", {item(0x18000, 0x10000)}, 0x10000, {0x10000, 0x20000}},
        {"item fills one block exactly", {item(0x10000, 0x10000)}, 0x10000, {0x10000}},
        {"two items in one block", {item(0x10000, 0x100), item(0x18000, 0x100)}, 0x10000, {0x10000}},
        {"empty item erases its block", {item(0x2345, 0)}, 0x1000, {0x2000}},
        {"items out of order", {item(0x30000, 4), item(0x0, 4)}, 0x10000, {0x0, 0x30000}},
        {"item over three blocks plus a byte", {item(0x0, 0x3001)}, 0x1000, {0x0, 0x1000, 0x2000, 0x3000}},
        {"overlapping runs merge", {item(0x0, 0x2000), item(0x1000, 0x3000)}, 0x1000, {0x0, 0x1000, 0x2000, 0x3000}},
        {"adjacent runs merge", {item(0x0, 0x1000), item(0x1000, 0x1000)}, 0x1000, {0x0, 0x1000}},
        {"last block of the 32-bit range", {item(0xFFFFF000, 0x1000)}, 0x1000, {0xFFFFF000}},
        {"no items", {}, 0x1000, {}},
    };
    for (const auto& r : rows) {
        const auto blocks = erase_blocks::collect(r.items, r.block_size);
        ASSERT_TRUE(blocks) << r.name << ": " << blocks.error();
        EXPECT_EQ(blocks->offsets(), r.expected) << r.name;
        EXPECT_EQ(blocks->count(), r.expected.size()) << r.name;
    }
}

TEST(EraseBlocks, RefusesWhatCannotBeErased) {
    // A block size of 0 must be refused before anything is divided by it.
    EXPECT_FALSE(erase_blocks::collect({item(0, 4)}, 0));
    // A block past 2^32 would wrap onto the start of the flash.
    EXPECT_FALSE(erase_blocks::collect({item(0xFFFFF000, 0x1001)}, 0x1000));
}

// Sixteen MiB in one-byte blocks are 16777216 blocks. Only count() is asked for, since offsets()
// would have to list each of them.
TEST(EraseBlocks, TinyBlockSizeStaysCheapToPlan) {
    const auto blocks = erase_blocks::collect({item(0, 16 << 20)}, 1);
    ASSERT_TRUE(blocks);
    EXPECT_EQ(blocks->count(), std::uint64_t{16} << 20);
}

} // namespace

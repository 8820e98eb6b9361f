// Reading values out of a parameter block without running past its end.
#include "ipc_rpc/rpc_param_reader.h"

#include "support/ipc_rpc/golden_bytes.h"

#include <gtest/gtest.h>

namespace {

using ipc_rpc_test::from_hex;

// Each read takes its bytes from the front and moves the position past them, so the four reads
// must come in the order the block was written. Once nothing remains, a read of even one byte
// returns false.
TEST(rpc_param_reader, reads_items_in_order_and_stops_at_the_end)
{
    // Values are little-endian and packed without padding. The view is a 4-byte length, here 2,
    // followed by its bytes, so its data starts at 1 + 4 + 8 + 4 = 17 and the block ends at 19.
    const auto block = from_hex("07 04030201 0807060504030201 02000000 6869");
    ipc_rpc::rpc_param_reader reader(block);
    uint8_t byte = 0;
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    std::span<const std::byte> view;
    ASSERT_TRUE(reader.read_u8(byte));
    ASSERT_TRUE(reader.read_u32(u32));
    ASSERT_TRUE(reader.read_u64(u64));
    ASSERT_TRUE(reader.read_view(view));
    EXPECT_EQ(byte, 7);
    EXPECT_EQ(u32, 0x01020304u);
    EXPECT_EQ(u64, 0x0102030405060708u);
    EXPECT_EQ(ipc_rpc_test::to_hex(view), "6869");
    EXPECT_EQ(view.data(), block.data() + 17); // a view into the block, not a copy
    EXPECT_EQ(reader.remaining(), 0u);
    EXPECT_FALSE(reader.read_u8(byte));
}

// Every row gets a fresh reader, and its one read must fail with the position still 0. In the view
// rows the 4-byte length can itself be read, so position 0 shows that it is given back when the
// bytes behind it are missing.
TEST(rpc_param_reader, failed_reads_leave_the_position)
{
    struct failing_read {
        const char* name;
        std::string_view hex;
        bool (*read)(ipc_rpc::rpc_param_reader&);
    };
    const failing_read cases[] = {
        {"u32 from 3 bytes", "010203", [](ipc_rpc::rpc_param_reader& r) { uint32_t v; return r.read_u32(v); }},
        {"u64 from 7 bytes", "01020304050607", [](ipc_rpc::rpc_param_reader& r) { uint64_t v; return r.read_u64(v); }},
        {"view longer than the block", "05000000 01020304",
         [](ipc_rpc::rpc_param_reader& r) { std::span<const std::byte> v; return r.read_view(v); }},
        {"view of 4 GiB", "ffffffff 00",
         [](ipc_rpc::rpc_param_reader& r) { std::span<const std::byte> v; return r.read_view(v); }},
        {"count whose bytes would wrap", "ffffffff 0000000000000000",
         [](ipc_rpc::rpc_param_reader& r) {
             uint32_t n;
             std::span<const std::byte> v;
             // 0xffffffff items of 2^62 bytes come to nearly 2^94 bytes, more than a 64-bit size
             // can hold.
             return r.read_counted(std::size_t{1} << 62, n, v);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto block = from_hex(c.hex);
        ipc_rpc::rpc_param_reader reader(block);
        EXPECT_FALSE(c.read(reader));
        EXPECT_EQ(reader.position(), 0u);
        EXPECT_EQ(reader.remaining(), block.size());
    }
}

TEST(rpc_param_reader, an_owned_block_survives_the_move_of_the_reader)
{
    // The vector is a temporary, so the reader has to keep the bytes itself. Two items of 2 bytes
    // take 01 02 00 00 after the count and leave 6 bytes unread.
    ipc_rpc::rpc_param_reader first(from_hex("02000000 0102 0000000000000000"));
    ipc_rpc::rpc_param_reader reader(std::move(first));
    uint32_t count = 0;
    std::span<const std::byte> items;
    ASSERT_TRUE(reader.read_counted(2, count, items));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(items.size(), 4u);
    EXPECT_EQ(ipc_rpc_test::to_hex(items), "01020000");
}

} // namespace

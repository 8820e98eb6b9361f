// Joining a block from its start and step packets, and refusing steps outside it.
#include "ipc_rpc/impl/block_assembler.h"

#include "ipc_rpc/rpc_error_category.h"
#include "support/ipc_rpc/golden_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using ipc_rpc::impl::block_assembler;
using ipc_rpc_test::from_hex;
using ipc_rpc_test::to_hex;

constexpr uint64_t limit = 0x6400000;

TEST(block_assembler, a_start_holding_the_total_is_complete)
{
    const auto chunk = from_hex("01020304");
    auto joined = block_assembler::start(4, chunk, limit);
    ASSERT_TRUE(joined);
    EXPECT_TRUE(joined->complete());
    EXPECT_EQ(to_hex(joined->take_block()), "01020304");

    // Carried bytes beyond the announced total are kept, as the start packet
    // defines the block.
    auto longer = block_assembler::start(2, chunk, limit);
    ASSERT_TRUE(longer);
    EXPECT_EQ(to_hex(longer->take_block()), "01020304");
}

TEST(block_assembler, steps_join_in_the_order_they_were_sent)
{
    auto joined = block_assembler::start(8, from_hex("0102"), limit, 4);
    ASSERT_TRUE(joined);
    EXPECT_FALSE(joined->complete());
    EXPECT_EQ(joined->add_step(2, from_hex("0304")), false);
    EXPECT_EQ(joined->add_step(4, from_hex("05060708")), true);
    EXPECT_EQ(to_hex(joined->take_block()), "0102030405060708");

    // A step ahead of what arrived would leave a hole that reads as zeros.
    auto ahead = block_assembler::start(8, from_hex("0102"), limit);
    ASSERT_TRUE(ahead);
    EXPECT_EQ(ahead->add_step(6, from_hex("0708")).error(), ipc_rpc::make_error_code(ipc_rpc::status::bad_packet));
}

TEST(block_assembler, bad_steps_and_totals_are_refused)
{
    const auto bad_packet = ipc_rpc::make_error_code(ipc_rpc::status::bad_packet);
    struct step_case {
        const char* name;
        uint64_t offset;
        std::size_t length;
    };
    const step_case cases[] = {
        {"past the end", 7, 2},
        {"offset beyond the total", 9, 0},
        {"offset that wraps when added", std::numeric_limits<uint64_t>::max(), 2},
        {"repeat that would pass the total", 2, 7},
        {"overwrite of what arrived", 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto joined = block_assembler::start(8, from_hex("0102"), limit);
        ASSERT_TRUE(joined);
        const std::vector<std::byte> chunk(c.length, std::byte{0xee});
        EXPECT_EQ(joined->add_step(c.offset, chunk).error(), bad_packet);
        EXPECT_EQ(joined->received(), 2u);
    }

    // Once complete, any further byte would pass the total.
    auto full = block_assembler::start(4, from_hex("01"), limit);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->add_step(1, from_hex("020304")), true);
    EXPECT_EQ(full->add_step(0, from_hex("01")).error(), bad_packet);

    // The limit is checked before anything is allocated.
    EXPECT_EQ(block_assembler::start(17, {}, 16).error(), ipc_rpc::make_error_code(ipc_rpc::status::block_too_large));
    EXPECT_TRUE(block_assembler::start(16, {}, 16));
    EXPECT_EQ(block_assembler::start(std::numeric_limits<uint64_t>::max(), {}, std::numeric_limits<uint64_t>::max())
                  .error(),
              ipc_rpc::make_error_code(ipc_rpc::status::resource_exhausted));
}

} // namespace

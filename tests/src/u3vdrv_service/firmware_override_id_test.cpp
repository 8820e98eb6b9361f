// The product-id override of a firmware upload: what a client's text means,
// and that no text throws.
#include "u3vdrv_service/firmware_override_id.h"

#include <gtest/gtest.h>

namespace {

TEST(firmware_override_id, texts_read_as_std_stoul_reads_them_and_refusals_are_values)
{
    struct override_case {
        const char* text;
        int expected; // the product id, or -1 when refused
        const char* reason;
    };
    for (const override_case c : {
             override_case{"", 0, ""},
             override_case{"0", 0, ""},
             override_case{"12", 12, ""},
             override_case{" 12", 12, ""},
             override_case{"\t+12", 12, ""},
             override_case{"12abc", 12, ""},
             override_case{"65535", 65535, ""},
             override_case{"abc", -1, "stoul"},
             override_case{" ", -1, "stoul"},
             override_case{"0x12", 0, ""}, // decimal only: the number ends at the x
             override_case{"70000", -1, "out-of-range"},
             override_case{"65536", -1, "out-of-range"},
             override_case{"-1", -1, "out-of-range"}, // a sign wraps, as std::stoul does
             override_case{"99999999999999999999999", -1, "stoul"},
         }) {
        SCOPED_TRACE(c.text);
        const auto parsed = u3vdrv_service::parse_override_id(c.text);
        if (c.expected < 0) {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error(), c.reason);
        } else {
            ASSERT_TRUE(parsed) << parsed.error();
            EXPECT_EQ(*parsed, c.expected);
        }
    }
}

} // namespace

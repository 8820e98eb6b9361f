// make_fourcc: character order and bytes above 0x7F.
#include "gds_helper/fourcc.h"

#include <gtest/gtest.h>

namespace {

using gds_helper::make_fourcc;

static_assert(make_fourcc("Y800") == 0x30303859, "usable in constant expressions");

TEST(make_fourcc, first_character_is_the_lowest_byte)
{
    struct case_row {
        const char* label;
        uint32_t from_literal;
        uint32_t expected;
    };
    const case_row cases[] = {
        {"Y800", make_fourcc("Y800"), 0x30303859},
        {"trailing space", make_fourcc("Y10 "), 0x20303159},
        {"mixed case", make_fourcc("BGAp"), 0x70414742},
        {"four characters", make_fourcc('M', 'J', 'P', 'G'), 0x47504A4D},
        {"nul bytes", make_fourcc('\0', '\0', '\0', '\0'), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.from_literal, c.expected) << c.label;
}

TEST(make_fourcc, bytes_above_0x7f_stay_in_their_own_byte)
{
    // With a signed char, 0xFF would spread into the higher characters.
    EXPECT_EQ(make_fourcc('\xFF', 'A', 'B', 'C'), 0x434241FFu);
    EXPECT_EQ(make_fourcc('A', '\x80', 'B', 'C'), 0x43428041u);
    EXPECT_EQ(make_fourcc('A', 'B', 'C', '\xFE'), 0xFE434241u);
}

} // namespace

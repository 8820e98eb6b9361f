// Names from outside become safe file names, byte for byte.
#include "gds_helper/file_name.h"

#include <gtest/gtest.h>

namespace {

struct name_case {
    const char* name;
    std::string input;
    std::string expected;
};

class valid_filename : public ::testing::TestWithParam<name_case> {};

TEST_P(valid_filename, replaces_unsafe_bytes_one_for_one)
{
    EXPECT_EQ(gds_helper::make_valid_filename(std::string_view(GetParam().input), '_'), GetParam().expected);
    EXPECT_EQ(gds_helper::make_valid_filename(std::string(GetParam().input), '_'), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    cases, valid_filename,
    ::testing::Values(name_case{"empty", "", ""}, name_case{"slash", "a/b", "a_b"}, name_case{"dot", ".", ""},
                      name_case{"dot_dot", "..", ""}, name_case{"dots_inside_stay", "a..b", "a..b"},
                      name_case{"three_dots_stay", "...", "..."}, name_case{"line_feed", "a\nb", "a_b"},
                      name_case{"umlaut_is_two_bytes", "M\xC3\xBCller", "M__ller"},
                      name_case{"nul_byte", std::string("a\0b", 3), "a_b"},
                      name_case{"kept_as_is", "a\\b:c*d\x7F", "a\\b:c*d\x7F"},
                      name_case{"leading_slash_dot_dot", "/..", "_.."}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace

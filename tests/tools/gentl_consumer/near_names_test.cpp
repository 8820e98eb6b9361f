// The names the consumer suggests for a mistyped feature or entry name.
#include "near_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using gentl_consumer::either_of;
using gentl_consumer::near_names;

TEST(near_names, suggests_the_closest_names_and_nothing_far)
{
    const std::vector<std::string> features{"ExposureTime", "ExposureAuto", "ExposureMode", "Gain", "GainAuto",
                                            "Width", "WidthMax", "PixelFormat", "AcquisitionStart"};
    struct row {
        const char* typed;
        std::vector<std::string> expected;
    };
    for (const row& r : {
             row{"ExposureTme", {"ExposureTime"}},                 // a letter left out
             row{"ExposrueTime", {"ExposureTime"}},                // two neighbours swapped: one edit
             row{"exposuretime", {"ExposureTime"}},                // case only
             row{"ExposureAutoo", {"ExposureAuto"}},               // a letter too many
             row{"Gian", {"Gain"}},                                // a swap in a short name
             row{"Widht", {"Width"}},
             row{"ExposureTim", {"ExposureTime"}},
             row{"ExposureXxxx", {"ExposureAuto", "ExposureMode", "ExposureTime"}}, // equals: alphabetical, at most 3
             row{"Brightness", {}},                                // nothing near
             row{"", {}},
         }) {
        EXPECT_EQ(near_names(r.typed, features), r.expected) << r.typed;
    }
}

TEST(near_names, an_entry_of_two_letters_finds_its_name_among_few)
{
    const std::vector<std::string> entries{"Off", "Once", "Continuous"};
    EXPECT_EQ(near_names("of", entries, 1), std::vector<std::string>{"Off"});
    EXPECT_EQ(near_names("Continous", entries, 1), std::vector<std::string>{"Continuous"});
    EXPECT_TRUE(near_names("Sometimes", entries, 1).empty());
}

TEST(near_names, lists_read_as_a_sentence)
{
    EXPECT_EQ(either_of({}), "");
    EXPECT_EQ(either_of({"A"}), "A");
    EXPECT_EQ(either_of({"A", "B"}), "A or B");
    EXPECT_EQ(either_of({"A", "B", "C"}), "A, B or C");
}

} // namespace

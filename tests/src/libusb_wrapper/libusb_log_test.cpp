// How libusb's messages are mapped into the program's log.
#include "libusb_wrapper/libusb_log.h"

#include <gtest/gtest.h>

namespace {

TEST(libusb_log, levels_map_to_program_levels)
{
    struct row {
        int libusb_level;
        int level;
    };
    // From 1 to 5 the result is 5 minus the libusb level, so 2 gives 3. Level 0 breaks the pattern
    // with 6, and 99 stays at 0 instead of going negative.
    for (const auto [libusb_level, level] :
         {row{0, 6}, row{1, 4}, row{2, 3}, row{3, 2}, row{4, 1}, row{5, 0}, row{99, 0}}) {
        EXPECT_EQ(libusb_wrapper::libusb_log_level_to_log_level(libusb_level), level) << libusb_level;
    }
}

TEST(libusb_log, one_trailing_newline_goes_from_longer_messages)
{
    struct row {
        std::string_view message;
        std::string_view trimmed;
    };
    // The newline goes only from messages of three characters or more: "ab\n" loses it, "a\n"
    // keeps it.
    for (const auto [message, trimmed] : {row{"abc\n", "abc"}, row{"ab\n\n", "ab\n"}, row{"ab\n", "ab"},
                                          row{"a\n", "a\n"}, row{"\n", "\n"}, row{"abc", "abc"}, row{"", ""}}) {
        EXPECT_EQ(libusb_wrapper::trim_libusb_message(message), trimmed) << message;
    }
}

TEST(libusb_log, null_messages_are_ignored_without_a_crash)
{
    // There is nothing to compare; the test passes if the call returns.
    libusb_wrapper::forward_libusb_message(nullptr, 1, nullptr);
}

} // namespace

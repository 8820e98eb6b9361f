// The parser's log hook: messages reach the installed sink only at enabled levels, with their source line.
#include "genicam_parser/impl/log_hook.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Owns a copy of the text, because the sink receives a view that need not outlive the call.
struct captured {
    int level;
    std::string message;
    unsigned line;
};
// Global because the sink is a free function with no object to write into.
std::vector<captured> g_lines;

void capture_sink(const std::source_location& where, int level, std::string_view message)
{
    g_lines.push_back({level, std::string(message), static_cast<unsigned>(where.line())});
}

class log_hook : public ::testing::Test {
protected:
    void SetUp() override { g_lines.clear(); }
    // Puts the default sink and threshold 2 back, so later tests in the process do not log into
    // g_lines.
    void TearDown() override { GenICam::impl::set_log_handler(nullptr, 2); }
};

// The first newline ends the message and the other two make the empty lines.
TEST_F(log_hook, default_sink_writes_message_and_two_empty_lines)
{
    GenICam::impl::set_log_handler(nullptr, 2);
    testing::internal::CaptureStdout();
    GenICam::impl::log_message(1, "Node 'X' is broken");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Node 'X' is broken\n\n\n");
}

// A level is enabled when it does not exceed the threshold.
TEST_F(log_hook, threshold_decides_without_filter)
{
    using namespace GenICam::impl;
    set_log_handler(&capture_sink, 2);
    EXPECT_TRUE(is_log_enabled(1));
    EXPECT_TRUE(is_log_enabled(2));
    set_log_level(1);
    EXPECT_TRUE(is_log_enabled(1));
    EXPECT_FALSE(is_log_enabled(2));
}

// The filter admits 2 but not 1, which no threshold can do; setting level 0 drops it and disables
// both.
TEST_F(log_hook, filter_overrides_threshold_until_level_is_set_again)
{
    using namespace GenICam::impl;
    set_log_handler(&capture_sink, [](int level) { return level == 2; });
    EXPECT_FALSE(is_log_enabled(1));
    EXPECT_TRUE(is_log_enabled(2));
    set_log_level(0);
    EXPECT_FALSE(is_log_enabled(1));
    EXPECT_FALSE(is_log_enabled(2));
}

TEST_F(log_hook, sink_receives_level_message_and_caller_location)
{
    using namespace GenICam::impl;
    set_log_handler(&capture_sink, 2);
    // The log_message call must stay on the line directly below.
    const unsigned line = __LINE__ + 1;
    log_message(2, "warned");
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0].level, 2);
    EXPECT_EQ(g_lines[0].message, "warned");
    EXPECT_EQ(g_lines[0].line, line);
}

} // namespace

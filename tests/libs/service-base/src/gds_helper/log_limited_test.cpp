// Log calls under a per-site rate limit, through the real logging set-up: a
// site's repeats are not written, sites do not share a limit, and a line
// whose level is off is neither counted nor formatted.
#include "gds_helper/log/log_limited.h"

#include "gds_helper/log/genicam_log_bridge.h"
#include "gds_helper/log/logging_state.h"
#include "log_capture.h"
#include "logging_fixture.h"

#include <gtest/gtest.h>
#include <spdlog/logger.h>

#include <source_location>
#include <string>

namespace {

namespace glog = gds_helper::log;

std::size_t count_of(const std::string& text, const std::string& part)
{
    std::size_t found = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++found;
    return found;
}

class LogLimitedTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { logging_ = set_up_quiet_logging(glog::level::info); }
    static void TearDownTestSuite() { logging_.reset(); }

    static inline std::shared_ptr<glog::log_control> logging_;
    log_capture log_;
};

void refuse(int caller)
{
    GDS_LOG_LIMITED(glog::level::warn, glog::channel::def, "Refused a call of client {}.", caller);
}

void fail(int caller)
{
    GDS_LOG_LIMITED(glog::level::error, glog::channel::def, "Failed a call of client {}.", caller);
}

void trace(int& formatted)
{
    GDS_LOG_LIMITED(glog::level::trace, glog::channel::def, "Traced {}.", ++formatted);
}

TEST_F(LogLimitedTest, EachSiteWritesItsFirstLineAsItIsAndPassesOverItsRepeats)
{
    for (int caller = 0; caller < 1000; ++caller) {
        refuse(caller);
        fail(caller);
    }
    const std::string text = log_.text();
    // A loaded machine may pass the second; the count says when it did.
    EXPECT_NE(text.find("warning|Refused a call of client 0.\n"), std::string::npos) << text;
    EXPECT_NE(text.find("error|Failed a call of client 0.\n"), std::string::npos) << text;
    EXPECT_LE(count_of(text, "Refused a call"), 3u) << text;
    EXPECT_LE(count_of(text, "Failed a call"), 3u) << text;
}

TEST_F(LogLimitedTest, ALineWhoseLevelIsOffIsNeitherCountedNorFormatted)
{
    int formatted = 0;
    for (int i = 0; i < 100; ++i)
        trace(formatted);
    EXPECT_EQ(formatted, 0);
    spdlog::logger& def = *glog::get_logger_raw(glog::channel::def);
    def.set_level(spdlog::level::trace);
    trace(formatted);
    trace(formatted);
    def.set_level(spdlog::level::info);
    // The first line after the level went on: as it is, with no count.
    EXPECT_NE(log_.text().find("trace|Traced 1.\n"), std::string::npos) << log_.text();
    EXPECT_EQ(formatted, 1);
}

// The parser's lines come through its hook, one limit per source location.
TEST_F(LogLimitedTest, ParserLinesAreLimitedPerLocation)
{
    const std::source_location range_check = std::source_location::current();
    const std::source_location missing_entry = std::source_location::current();
    constexpr int warning = 2;
    constexpr int error = 1;
    for (int i = 0; i < 1000; ++i) {
        gds_service::rpc::genicam_log_forward(range_check, warning, "Failed range check");
        gds_service::rpc::genicam_log_forward(missing_entry, error, "No such entry");
    }
    const std::string text = log_.text();
    EXPECT_NE(text.find("warning|GenICam: Failed range check\n"), std::string::npos) << text;
    EXPECT_NE(text.find("error|GenICam: No such entry\n"), std::string::npos) << text;
    EXPECT_LE(count_of(text, "Failed range check"), 3u) << text;
    EXPECT_LE(count_of(text, "No such entry"), 3u) << text;
}

} // namespace

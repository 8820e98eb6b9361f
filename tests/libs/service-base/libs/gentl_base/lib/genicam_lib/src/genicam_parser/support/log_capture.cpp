// Capturing sink for the parser's log hook.
#include "log_capture.h"

#include "genicam_parser/impl/log_hook.h"

namespace genicam_test {

namespace {

std::vector<log_line>& captured()
{
    // One static buffer serves the free function capture_sink and the members of log_capture
    // alike, so two live captures would share their lines.
    static std::vector<log_line> lines;
    return lines;
}

void capture_sink(const std::source_location&, int level, std::string_view message)
{
    // The text is copied into an owned string, because a string_view may dangle once the logging
    // call has returned.
    captured().push_back({level, std::string(message)});
}

} // namespace

log_capture::log_capture()
{
    // Lines left by an earlier capture go first.
    captured().clear();
    GenICam::impl::set_log_handler(&capture_sink, 2);
}

log_capture::~log_capture()
{
    GenICam::impl::set_log_handler(nullptr, 2);
    captured().clear();
}

const std::vector<log_line>& log_capture::lines() const
{
    return captured();
}

std::vector<std::string> log_capture::messages() const
{
    std::vector<std::string> result;
    for (const auto& line : captured()) {
        result.push_back(line.message);
    }
    return result;
}

void log_capture::clear()
{
    captured().clear();
}

} // namespace genicam_test

// The in-memory logger of the producer core's tests.
#include "trace_capture.h"

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>

namespace gentl_test {

// base_sink holds mutex_ while it calls sink_it_, so captured is guarded by that same mutex. copy
// and reset are called from outside the logger and must lock it themselves; sink_it_ must not.
struct trace_capture::sink final : spdlog::sinks::base_sink<std::mutex> {
    std::vector<std::string> captured;

    void sink_it_(const spdlog::details::log_msg& message) override
    {
        spdlog::memory_buf_t formatted;
        formatter_->format(message, formatted);
        std::string line(formatted.data(), formatted.size());
        // The formatter ends each line with the platform's line end, which may be two characters,
        // hence the loop. An empty message is kept as an empty entry.
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        captured.push_back(std::move(line));
    }
    void flush_() override {}

    std::vector<std::string> copy()
    {
        std::lock_guard lock(mutex_);
        return captured;
    }
    void reset()
    {
        std::lock_guard lock(mutex_);
        captured.clear();
    }
};

// sink_ must stay declared before logger_, because the logger is built from it.
trace_capture::trace_capture(std::string_view name, int level, std::string_view pattern)
    : sink_(std::make_shared<sink>()), logger_(std::make_shared<spdlog::logger>(std::string(name), sink_))
{
    sink_->set_pattern(std::string(pattern));
    logger_->set_level(static_cast<spdlog::level::level_enum>(level));
}

trace_capture::~trace_capture() = default;

std::vector<std::string> trace_capture::lines() const
{
    return sink_->copy();
}

void trace_capture::clear()
{
    sink_->reset();
}

} // namespace gentl_test

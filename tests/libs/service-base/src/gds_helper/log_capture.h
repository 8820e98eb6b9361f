// Collects what reaches the distribution sink as "level|message" lines, for
// tests that check what was logged. Add it after the logging set-up (a set-up
// starts from an empty distribution sink). Every rate-limited line starts
// afresh with the capture and with each clear(), so that what one case logged
// does not hide the line the next case looks for.
#pragma once

#include "gds_helper/log/logging_state.h"
#include "gds_helper/log/rate_limit.h"

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/ostream_sink.h>

#include <memory>
#include <sstream>
#include <string>

class log_capture {
public:
    log_capture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_))
    {
        sink_->set_pattern("%l|%v");
        gds_helper::log::get_distribution_sink()->add_sink(sink_);
        gds_helper::log::restart_rate_limits();
    }
    ~log_capture() { gds_helper::log::get_distribution_sink()->remove_sink(sink_); }
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    std::string text() const { return stream_.str(); }
    void clear()
    {
        stream_.str({});
        gds_helper::log::restart_rate_limits();
    }

private:
    std::ostringstream stream_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

// Where the lines for whoever runs the program go.
#include "gds_helper/operator_message.h"

#include "gds_helper/log/log.h"
#include "gds_helper/log/logging_state.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/dist_sink.h>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace gds_helper {
namespace {

std::atomic<operator_message_handler> message_handler{nullptr};

struct kept_messages {
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> lines;
};

kept_messages& kept()
{
    static kept_messages messages;
    return messages;
}

void log_line(int level, std::string_view line)
{
    GDS_LOG(level, log::channel::def, "{}", line);
}

} // namespace

void set_operator_message_handler(operator_message_handler handler) noexcept
{
    message_handler.store(handler);
}

void tell_operator(int level, std::string_view line)
{
    if (const operator_message_handler handler = message_handler.load()) {
        handler(level, line);
        return;
    }
    // Before set-up the log gate would hand the line to spdlog's default
    // logger, which writes to standard output: not what a library may do.
    if (!log::is_logging_initialised()) {
        std::lock_guard lock(kept().mutex);
        kept().lines.emplace_back(level, line);
        return;
    }
    log_line(level, line);
}

void insist_to_operator(int level, std::string_view line)
{
    if (message_handler.load() != nullptr || !log::is_logging_initialised()) {
        tell_operator(level, line);
        return;
    }
    // Straight into the sinks, as the default logger would write it at any level.
    const spdlog::details::log_msg message(spdlog::source_loc{}, "def", static_cast<spdlog::level::level_enum>(level),
                                           spdlog::string_view_t(line.data(), line.size()));
    const auto& sink = log::get_distribution_sink();
    sink->log(message);
    sink->flush();
}

void warn_setting(std::string_view line)
{
    tell_operator(log::level::warn, line);
}

void log_kept_operator_messages()
{
    std::vector<std::pair<int, std::string>> lines;
    {
        std::lock_guard lock(kept().mutex);
        lines.swap(kept().lines);
    }
    for (const auto& [level, line] : lines)
        log_line(level, line);
}

} // namespace gds_helper

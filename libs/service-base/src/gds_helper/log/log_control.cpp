// Console and file sinks, channel loggers and their levels for one logging
// set-up. Every sink is a member of the shared distribution sink, which each
// channel logger writes into; a sink's pattern carries the program's name.
#include "gds_helper/log/log_control.h"

#include "gds_helper/log/log.h"
#include "gds_helper/log/logging_state.h"
#include "gds_helper/operator_message.h"
#include "gds_helper/property_store.h"

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace gds_helper::log {

// fmt fills in only the braces and passes spdlog's % flags through untouched: the name "app" gives
// "[app %9n] [%^%7l%$] %v". A '%' inside the name would be read by spdlog as the start of a flag.
std::string console_pattern(std::string_view app_logger_name)
{
    return fmt::format("[{} %9n] [%^%7l%$] %v", app_logger_name);
}

// The file name and line come from the source location that write_message hands over; a line
// logged without one, such as the warning in apply_levels, leaves that column blank.
std::string file_pattern(std::string_view app_logger_name)
{
    return fmt::format("[%T.%f][{} %9n] [%^%7l%$] [%28s:%-4#] %v", app_logger_name);
}

std::shared_ptr<spdlog::sinks::sink> make_console_sink()
{
    // console_mutex is spdlog's process-wide console lock, so lines from several such sinks do not
    // mix.
    return std::make_shared<spdlog::sinks::ansicolor_stdout_sink<spdlog::details::console_mutex>>(
        spdlog::color_mode::automatic);
}

log_control::log_control(std::string_view app_logger_name, std::span<const logger_definition> rows, bool is_service)
    : name_(app_logger_name), definitions_(rows.begin(), rows.end()), is_service_(is_service)
{
}

void log_control::add_console_sink(bool enable)
{
    // The stored pointer makes repeated calls harmless: a second sink in the distribution sink
    // would print each line twice.
    if (enable && !console_sink_) {
        console_sink_ = make_console_sink();
        console_sink_->set_pattern(console_pattern(name_));
        get_distribution_sink()->add_sink(console_sink_);
    } else if (!enable && console_sink_) {
        // The distribution sink finds its member by pointer, so the removal has to come before the
        // reset.
        get_distribution_sink()->remove_sink(console_sink_);
        console_sink_.reset();
    }
}

void log_control::add_debugger_output_sink(bool) {}

void log_control::create_file_sink(std::string_view path)
{
    if (!path.empty() && !file_sink_) {
        try {
            // The constructor opens the file and throws when it cannot; false means append instead
            // of truncate.
            auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(std::string(path), false);
            sink->set_pattern(file_pattern(name_));
            get_distribution_sink()->add_sink(sink);
            // Stored last, so a failure on the way leaves the member empty and a later call can
            // try again.
            file_sink_ = std::move(sink);
        } catch (const std::exception& e) {
            // Said whatever the log level: the file was asked for, and is not there.
            gds_helper::insist_to_operator(
                level::warn,
                fmt::format("The log file '{}' cannot be made or written ({}): logging goes on without it; name a "
                            "file in a folder the {} may write ({}the _DEBUG_FILE variable or the setting {})",
                            path, e.what(), is_service_ ? "service" : "producer",
                            is_service_ ? "--log-file, " : "", is_service_ ? "service_log_file" : "cti_log_file"));
        }
    } else if (path.empty() && file_sink_) {
        get_distribution_sink()->remove_sink(file_sink_);
        file_sink_.reset();
    }
}

void log_control::apply_levels(const property_store_ro& store)
{
    for (const auto& row : definitions_) {
        int64_t value = 0;
        // A true result means the key did not read; the logger then keeps the level it has.
        if (store.read_int64(row.level_key, value))
            continue;
        // Only the low 32 bits count: 4294967299 becomes 3 (warn), while -1 becomes 4294967295,
        // matches no level and is reported as -1.
        const auto low_bits = static_cast<uint32_t>(value);
        auto logger = get_logger(row.channel);
        if (!logger)
            continue;
        if (low_bits == level::keep_default) {
            // With 7 in both the setting and the row, the level stays as it is.
            if (row.default_level != level::keep_default)
                logger->set_level(static_cast<spdlog::level::level_enum>(row.default_level));
        } else if (low_bits <= level::off) {
            logger->set_level(static_cast<spdlog::level::level_enum>(low_bits));
        } else if (auto* target = get_logger_if_enabled(level::info, channel::def)) {
            target->log(spdlog::level::info, "Failed to set log level for logger '{}' to '{}'", row.level_key,
                        static_cast<int32_t>(low_bits));
        }
    }
}

std::shared_ptr<log_control> make_log_control(std::string_view app_logger_name, std::span<const logger_definition> rows,
                                              bool is_service)
{
    auto control = std::make_shared<log_control>(app_logger_name, rows, is_service);
    auto default_logger = is_logging_initialised() ? get_logger(channel::def) : nullptr;
    if (!default_logger)
        return control;
    for (const auto& row : control->definitions()) {
        if (row.logger_name.empty() || row.channel == channel::def)
            continue;
        // The clone shares the default logger's sinks and starts with its level and flush level.
        // Sinks added to the distribution sink later therefore reach it too, and a row default of
        // 7 means the default logger's level.
        auto logger = default_logger->clone(std::string(row.logger_name));
        if (row.default_level != level::keep_default)
            logger->set_level(static_cast<spdlog::level::level_enum>(row.default_level));
        register_logger_replacing(logger);
        // The move empties the local pointer, so registration and level setting come first.
        set_logger(row.channel, std::move(logger));
    }
    return control;
}

} // namespace gds_helper::log

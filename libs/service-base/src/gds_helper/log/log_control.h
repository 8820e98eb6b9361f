// The sinks and channel loggers of one program's logging set-up. Made by
// make_log_control (after the default logger exists) and held by its owner:
// the service instance, or the producer's system factory. Its sinks live in
// the shared distribution sink; destroying the control takes nothing out of
// it, so logging keeps working after the control is gone. Used on the thread
// that sets logging up.
#pragma once

#include "gds_helper/log/log_settings.h"

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace spdlog::sinks {
class sink;
}

namespace gds_helper {
class property_store_ro;
}

namespace gds_helper::log {

/// "[{name} %9n] [%^%7l%$] %v"
std::string console_pattern(std::string_view app_logger_name);
/// "[%T.%f][{name} %9n] [%^%7l%$] [%28s:%-4#] %v"
std::string file_pattern(std::string_view app_logger_name);

/// A new colour console sink on standard output (colour only on a terminal).
std::shared_ptr<spdlog::sinks::sink> make_console_sink();

class log_control {
public:
    log_control(std::string_view app_logger_name, std::span<const logger_definition> rows, bool is_service);
    log_control(const log_control&) = delete;
    log_control& operator=(const log_control&) = delete;

    /// Adds the console sink (once) or removes it.
    void add_console_sink(bool enable);
    /// There is no debugger output on Linux: does nothing.
    void add_debugger_output_sink(bool enable);
    /// A non-empty path opens an appending file sink (once; a later path is
    /// ignored), creating missing folders; an empty path removes the file sink.
    /// A file that cannot be opened is logged and leaves no file sink.
    void create_file_sink(std::string_view path);
    /// Sets each row's logger level from its level key; 7 means the row's default.
    void apply_levels(const property_store_ro& store);

    std::span<const logger_definition> definitions() const { return definitions_; }
    const std::string& name() const { return name_; }
    bool is_service() const { return is_service_; }
    bool has_console_sink() const { return console_sink_ != nullptr; }
    bool has_file_sink() const { return file_sink_ != nullptr; }

private:
    std::string name_;
    std::vector<logger_definition> definitions_;
    bool is_service_;
    std::shared_ptr<spdlog::sinks::sink> console_sink_;
    std::shared_ptr<spdlog::sinks::sink> debugger_output_sink_; // always empty on Linux
    std::shared_ptr<spdlog::sinks::sink> file_sink_;
};

/// Copies the rows and makes a logger for each row with a name and a channel
/// other than 0, cloned from the default logger, which must exist already.
std::shared_ptr<log_control> make_log_control(std::string_view app_logger_name, std::span<const logger_definition> rows,
                                              bool is_service);

} // namespace gds_helper::log

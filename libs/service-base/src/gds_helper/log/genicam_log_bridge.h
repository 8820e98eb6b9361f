// The GenICam parser's log hook, pointed at the default logger: parser errors
// and warnings become "GenICam: ..." lines on channel 0 at error and warn
// level, filtered by that logger's level before the parser formats anything.
// Installed by the logging set-up; safe to call from any thread afterwards.
#pragma once

#include <source_location>
#include <string_view>

namespace spdlog {
class logger;
}

namespace gds_service::rpc {

/// The logger the parser's messages go to: channel 0's (null when there is none).
spdlog::logger* genicam_log_target();
/// Kind 1 (error) passes while the logger is at error or below, kind 2
/// (warning) while it is at warn or below; nothing passes when it is off.
bool genicam_log_filter(int kind);
/// Logs "GenICam: {text}" at error (kind 1) or warn (kind 2) with the parser's
/// source location, each location under a rate limit of its own; other kinds
/// are dropped.
void genicam_log_forward(const std::source_location& where, int kind, std::string_view text);

/// Points the hook's logger getter at genicam_log_target and installs the sink
/// and the filter into the parser.
void install_genicam_log_hook();

} // namespace gds_service::rpc

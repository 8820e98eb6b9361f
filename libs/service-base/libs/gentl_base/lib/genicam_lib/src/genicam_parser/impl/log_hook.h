// The GenICam parser's only way to report problems: a process-wide sink with a
// level filter, installed once by each program's logging set-up before any
// document exists and only read afterwards (so no lock).
// Levels: 1 error, 2 warning. Callers ask is_log_enabled() before formatting.
#pragma once

#include <source_location>
#include <string_view>

namespace GenICam::impl {

using log_sink = void (*)(const std::source_location& where, int level, std::string_view message);
using log_filter = bool (*)(int level);

/// Writes the message and one blank line to standard output; ignores level and location.
void default_log_sink(const std::source_location& where, int level, std::string_view message);

/// Installs the sink (null: the default sink) and the filter (null allowed).
void set_log_handler(log_sink sink, log_filter filter);
/// Installs the sink (null: the default sink), sets the threshold, removes the filter.
void set_log_handler(log_sink sink, int level);
/// Sets the threshold and removes the filter.
void set_log_level(int level);
/// The filter's answer when one is installed, otherwise threshold >= level.
bool is_log_enabled(int level);
void log_message(int level, std::string_view message, const std::source_location& where = std::source_location::current());

} // namespace GenICam::impl

// Lines meant for whoever runs the program, whatever its log level: a
// settings source that was named but cannot be used (a property file missing,
// unreadable or not JSON, a variable or value of the wrong type or range;
// each line names the file or variable, the key and what is used instead), a
// reason not to start or to stop, a machine without USB. Many are raised at
// start-up before logging is set up (the level may itself come from the
// settings), so where they go is the program's choice: the service writes
// them to standard error (and so into the journal); without a handler (the
// producer library) they are logged at their level, and lines raised before
// logging is set up are kept until the set-up logs them.
#pragma once

#include <string_view>

namespace gds_helper {

/// Takes one line and its log level (gds_helper::log::level).
using operator_message_handler = void (*)(int level, std::string_view line);

/// Routes every later line to `handler` (null: back to the log). Call before
/// other threads run.
void set_operator_message_handler(operator_message_handler handler) noexcept;

/// Reports one line at `level`.
void tell_operator(int level, std::string_view line);

/// Reports one line at `level` that must be seen whatever the log level (an
/// output the user asked for and does not get): to the handler, or without
/// one (the producer library) into the log's outputs past every logger's
/// level, once logging is set up.
void insist_to_operator(int level, std::string_view line);

/// A settings source that cannot be used: tell_operator at warning.
void warn_setting(std::string_view line);

/// Logs the lines kept while logging was not set up (the logging set-up calls
/// it once its loggers exist).
void log_kept_operator_messages();

} // namespace gds_helper

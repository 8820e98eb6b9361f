// The service program's command line: the options, their help texts and
// checks, and what a parsed command line writes into the system store. Parsing
// either ends the program with an exit status (help, a command-line error,
// --version) or hands the start-up its options.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace gds_service {

class service_instance_base;

struct console_start_options {
    bool disable_single_instance_check = false;
    std::filesystem::path serialization_file;
    std::filesystem::path cache_dir;
};

/// What the start-up found before parsing: the default folders and the
/// property file named by the environment (empty when none).
struct console_defaults {
    std::filesystem::path cache_dir;
    std::filesystem::path settings_file;
    std::filesystem::path prop_init_file;
};

/// The exit status to end with, or the options to start with.
using command_line_result = std::variant<int, console_start_options>;

/// The status of a command-line mistake.
inline constexpr int usage_error_status = 2;

/// The one line that answers a command-line mistake: "usage: PROGRAM
/// [options] (MISTAKE; see --help)", on one line.
std::string usage_line(std::string_view program_name, std::string_view mistake);

/// Parses `args` (the arguments after the program name). Help texts go to
/// `out`, a command-line mistake to `err` (one usage line, status 2), "--version" to `out`. Writes
/// "log_level", "service_log_file" and "service_log_to_console" into the
/// instance's system store, each only when given, after merging the
/// property-initialisation file.
command_line_result init_from_args(const std::vector<std::string>& args, service_instance_base& instance,
                                   const console_defaults& defaults, std::ostream& out, std::ostream& err);

} // namespace gds_service

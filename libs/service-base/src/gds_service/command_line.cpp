// The CLI11 application of the service program and the store writes of a
// parsed command line.
#include "gds_service/command_line.h"

#include "gds_helper/property_file.h"
#include "gds_service/service_instance_base.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>

namespace gds_service {

namespace {

// The optionals tell "not given" from a given value: log level 0 is a real choice (trace), and
// `--log-to-console false` differs from leaving the option out.
struct parsed_values {
    bool version = false;
    bool debug = false;
    std::optional<std::string> prop_init_file;
    std::optional<int32_t> log_level;
    std::optional<std::string> log_file;
    std::optional<bool> log_to_console;
    console_start_options start;
};

void add_options(CLI::App& app, parsed_values& values, const console_defaults& defaults)
{
    // Throws the same exception as --help, so both end in one handler of init_from_args().
    app.add_subcommand("help", "Print the help text and quit.")->callback([] { throw CLI::CallForHelp(); });
    app.add_flag("--version", values.version, "Print the version of the executable and exit.");
    app.add_flag("--debug", values.debug,
                 "Log at info (2) to the console, unless --log-level or --log-to-console say otherwise.");
    app.add_option("--prop-init-file", values.prop_init_file,
                   "File to initialize service/cti system-properties. (e.g. log-level)")
        ->check(CLI::ExistingFile);
    app.add_option("--log-level", values.log_level,
                   "Log level (default: 5 critical; 0 trace, 1 debug, 2 info, 3 warning, 4 error, 6 off, 7 keeps the "
                   "default)")
        ->check(CLI::Range(0, 7));
    app.add_option("--log-file", values.log_file, "Log file path. File and directories are created when starting.");
    app.add_option("--log-to-console", values.log_to_console, "Log messages to console.");
    app.add_flag("--no-single-instance-check", values.start.disable_single_instance_check,
                 "If specified, disables the single instance check.");
    app.add_option("--serialization-file", values.start.serialization_file,
                   fmt::format("File for service-settings. (default: '{}').", defaults.settings_file.string()));
    app.add_option("--cache-dir", values.start.cache_dir,
                   fmt::format("Directory used for caching GenICam documents. (default: '{}').",
                               defaults.cache_dir.string()));
}

// A key whose option was not given is left alone, so a value already in the store, such as one
// from the property file, survives.
void write_store_keys(gds_helper::property_store_rw& store, const parsed_values& values)
{
    if (values.log_level)
        store.write_int64("log_level", *values.log_level);
    if (values.log_file)
        store.write_string("service_log_file", *values.log_file);
    if (values.log_to_console)
        store.write_int64("service_log_to_console", *values.log_to_console ? 1 : 0);
}

} // namespace

std::string usage_line(std::string_view program_name, std::string_view mistake)
{
    std::string reason(mistake);
    // The message may span several lines, while the answer must stay on one: "a\nb" becomes "a b".
    std::replace(reason.begin(), reason.end(), '\n', ' ');
    return fmt::format("usage: {} [options] ({}; see --help)", program_name, reason);
}

// Works in a fixed order: defaults, parsing, the instance's own check, --version, the property
// file, then the store writes. Each early return comes before the store is touched, so help, a
// mistake or --version leaves it unchanged.
command_line_result init_from_args(const std::vector<std::string>& args, service_instance_base& instance,
                                   const console_defaults& defaults, std::ostream& out, std::ostream& err)
{
    const service_static_info& info = instance.description();
    parsed_values values;
    // Preset before parsing, which overwrites only what the command line names. The options are
    // bound to `values` by reference, so it has to live as long as `app` parses.
    values.start.serialization_file = defaults.settings_file;
    values.start.cache_dir = defaults.cache_dir;
    if (!defaults.prop_init_file.empty())
        values.prop_init_file = defaults.prop_init_file.string();

    CLI::App app(fmt::format("{} (version {})\n", info.program_name, info.version), std::string(info.program_name));
    add_options(app, values, defaults);
    // Has to come before parse(), or the instance's own options would be rejected as unknown.
    instance.add_command_line_options(app);

    // CallForHelp derives from ParseError, so its handler must stand first; otherwise a help
    // request would be answered as a mistake with status 2.
    try {
        // CLI11 takes a vector of arguments last one first.
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
    } catch (const CLI::CallForHelp& error) {
        // The program's help, whichever asked for it: CLI11's own printing
        // hands a help request to the selected subcommand, so `help` would
        // print the help of the `help` subcommand instead.
        out << app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal) << std::flush;
        return error.get_exit_code();
    } catch (const CLI::ParseError& error) {
        // One line that names the mistake, and status 2, as every program and
        // script of the project answers a command-line mistake.
        err << usage_line(info.program_name, error.what()) << std::endl;
        return usage_error_status;
    }

    // The instance can end the run with its own status here, even when --version was given.
    if (const std::optional<int> status = instance.after_parse(app))
        return *status;

    if (values.version) {
        out << fmt::format("{} {} {}", info.program_name, info.version, info.source_revision) << '\n' << std::flush;
        return 0;
    }

    // Merged before write_store_keys(), so the command line wins: a file that sets log_level to 4
    // together with `--log-level 1` leaves 1.
    if (values.prop_init_file)
        gds_helper::load_property_store_from_json_file(instance.system_store(), *values.prop_init_file);

    // Fills only what was not given: `--debug --log-level 0` keeps level 0 and turns the console
    // on. The values are then written like given options, so --debug also overrides the property
    // file.
    if (values.debug) {
        if (!values.log_level)
            values.log_level = 2;
        if (!values.log_to_console)
            values.log_to_console = true;
    }
    write_store_keys(instance.system_store(), values);
    return values.start;
}

} // namespace gds_service

// The steps of the service program's run.
#include "gds_service/console_main.h"

#include "gds_helper/log/log.h"
#include "gds_helper/operator_message.h"
#include "gds_helper/property_init.h"
#include "gds_helper/system_root.h"
#include "gds_service/command_line.h"
#include "gds_service/log_channel.h"
#include "gds_service/service_instance.h"
#include "gds_service/unix/descriptor_limit.h"
#include "gds_service/unix/lock_guard.h"
#include "gds_service/unix/quit_semaphore.h"
#include "gds_service/unix/run_folder.h"
#include "gds_service/unix/terminal.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace gds_service {

namespace {

namespace level = gds_helper::log::level;

console_defaults make_defaults(const service_static_info& info)
{
    console_defaults defaults;
    defaults.cache_dir = gds_helper::system_path(gds_helper::make_cache_dir_path(info.package_id));
    defaults.settings_file = defaults.cache_dir / "settings.json";
    defaults.prop_init_file = gds_helper::get_prop_init_path(info.technology_id);
    return defaults;
}

/// The service's lines for whoever runs it go to standard error whatever the
/// log level (so into the journal under systemd), one line each.
void write_to_standard_error(int level, std::string_view line)
{
    const char* kind = level >= level::error ? "error" : level == level::warn ? "warning" : "note";
    std::cerr << current_service_instance().description().program_name << ": " << kind << ": " << line << std::endl;
}

/// A reason not to start: on standard error and in the log.
int refuse_start(std::string_view reason)
{
    GDS_LOG(level::error, log_channel, "{}", reason);
    gds_helper::tell_operator(level::error, reason);
    return -1;
}

/// "pid P, uid U" of the service that holds the lock file at `path` (it
/// writes its pid there; the file is its user's), or empty when unknown.
std::string lock_holder(const std::filesystem::path& path)
{
    std::ifstream file(path);
    std::string pid;
    struct stat status {};
    if (!std::getline(file, pid) || pid.empty() || pid.size() > 10 ||
        !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        ::stat(path.c_str(), &status) != 0)
        return {};
    return fmt::format("pid {}, uid {}", pid, status.st_uid);
}

/// Why the run folder cannot be used, and what to do.
std::string run_folder_refusal(const std::filesystem::path& folder, std::error_code error)
{
    struct stat status {};
    if (error == std::errc::operation_not_permitted && ::lstat(folder.c_str(), &status) == 0 &&
        status.st_uid != ::geteuid())
        return fmt::format("Failed to start: the folder '{}' belongs to uid {}, not to the service's user (uid {}); "
                           "the service keeps its socket and lock only in a folder of its own user. Remove the folder "
                           "(as root: rm -r '{}'), then start the service again.",
                           folder.string(), status.st_uid, ::geteuid(), folder.string());
    const char* remedy = ::geteuid() != 0 ? " The service runs as root (sudo, or the systemd unit)." : "";
    return fmt::format("Failed to start: the folder '{}' cannot be used: {}.{}", folder.string(), error.message(),
                       remedy);
}

/// Why the cache folder cannot be used, or empty. It is not made here (the
/// first description cached makes it), but where it is missing the first
/// missing folder is made and taken away again: access() passes root on
/// /proc or /sys, where nothing can be made.
std::string cache_dir_problem(const std::filesystem::path& cache_dir)
{
    std::error_code error;
    std::filesystem::path existing = cache_dir;
    std::filesystem::path missing;
    while (!existing.empty() && !std::filesystem::exists(existing, error) && existing.has_parent_path() &&
           existing != existing.parent_path()) {
        missing = existing;
        existing = existing.parent_path();
    }
    if (!std::filesystem::is_directory(existing, error))
        return fmt::format("'{}' is not a folder", existing.string());
    if (::access(existing.c_str(), W_OK | X_OK) != 0)
        return fmt::format("'{}' cannot be written: {}", existing.string(), std::strerror(errno));
    if (!missing.empty()) {
        if (::mkdir(missing.c_str(), 0700) != 0)
            return fmt::format("'{}' cannot be made: {}", missing.string(), std::strerror(errno));
        ::rmdir(missing.c_str());
    }
    return {};
}

void wait_for_quit_request()
{
    if (unix::stdin_is_terminal())
        unix::wait_for_terminal_quit(STDIN_FILENO, STDOUT_FILENO, unix::quit_signal_semaphore());
    else
        unix::wait_for_quit_signal();
}

} // namespace

int run_console_main(int argc, char** argv)
{
    std::vector<std::string> args(argv, argv + argc);
    if (!args.empty())
        args.erase(args.begin());
    return console_main(args);
}

int console_main(const std::vector<std::string>& args)
{
    service_instance_base& instance = current_service_instance();
    const service_static_info& info = instance.description();

    gds_helper::set_operator_message_handler(write_to_standard_error);
    // The file ORV_GENTL_<id>_PROP_INIT names is merged by the command line,
    // unless --prop-init-file names another.
    gds_helper::apply_debug_env_overrides(instance.system_store(), info.technology_id);
    const console_defaults defaults = make_defaults(info);

    const command_line_result parsed = init_from_args(args, instance, defaults, std::cout, std::cerr);
    if (const int* status = std::get_if<int>(&parsed))
        return *status;
    const auto& options = std::get<console_start_options>(parsed);

    init_serialization_store(options.serialization_file, options.cache_dir);
    GDS_LOG(level::info, log_channel, "Version: {} {}", info.version, info.source_revision);

    // The lock and the socket live in a folder only the service's user can
    // write, so no other user can plant a file there that stops the start.
    const std::filesystem::path run_folder = unix::run_folder(info.package_id);
    if (const std::error_code error = unix::prepare_run_folder(run_folder))
        return refuse_start(run_folder_refusal(run_folder, error));
    const std::filesystem::path lock_path = unix::lock_file_path(run_folder, info.program_name);
    const unix::lock_result lock =
        unix::create_lock_file(run_folder, info.program_name, options.disable_single_instance_check);
    if (!lock) {
        const std::string holder = lock_holder(lock_path);
        return refuse_start(fmt::format("Failed to start due to another instance already running{}. ({})",
                                        holder.empty() ? "" : " (" + holder + ")", lock.error()));
    }
    // Once the start is sure, so that a refused start is its one reason alone.
    if (const std::string problem = cache_dir_problem(options.cache_dir); !problem.empty())
        gds_helper::tell_operator(level::warn,
                                  fmt::format("The cache folder '{}' cannot be used ({}): the cameras' GenICam "
                                              "descriptions are not cached, each is read from its camera again; "
                                              "name a folder the service may write with --cache-dir.",
                                              options.cache_dir.string(), problem));

    // Before any service thread exists, so that SIGTERM or SIGINT from here
    // on (Ctrl-C at the terminal too) ends with an orderly stop.
    unix::install_quit_signal_handlers();
    (void)unix::raise_and_log_descriptor_limit();

    if (const std::error_code error = instance.start()) {
        instance.stop();
        if (error == std::errc::address_in_use) {
            // Only with --no-single-instance-check: the lock names the other service.
            const std::string holder = lock_holder(lock_path);
            return refuse_start(fmt::format(
                "Failed to start: another service{} listens on the control socket in '{}' (Address already in use); "
                "--no-single-instance-check does not let two services share it. Stop that service first "
                "(systemctl stop {}, or kill its pid).",
                holder.empty() ? "" : " (" + holder + ")", run_folder.string(), info.program_name));
        }
        return refuse_start(fmt::format("Failed to start service due to error: '{}'.", error.message()));
    }

    wait_for_quit_request();

    instance.stop();
    spdlog::drop_all();
    return 0;
}

} // namespace gds_service

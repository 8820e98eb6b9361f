// Start-up property sources. Environment variables and folder listings are
// outside input: every failure here leaves the store as it was and never ends
// the process.
#include "gds_helper/property_init.h"

#include "gds_helper/environment.h"
#include "gds_helper/operator_message.h"
#include "gds_helper/process_info.h"
#include "gds_helper/property_file.h"
#include "gds_helper/property_store.h"
#include "gds_helper/property_store_env.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace gds_helper {

std::filesystem::path make_cache_dir_path(std::string_view name)
{
    return fmt::format("/var/cache/{}", name);
}

std::filesystem::path get_prop_init_path(std::string_view technology_id)
{
    const std::string variable = fmt::format("ORV_GENTL_{}_PROP_INIT", technology_id);
    auto value = get_env(variable);
    if (!value || value->empty())
        return {};
    std::filesystem::path path(std::move(*value));
    // Named on purpose: a name that is no file is a mistake worth a line,
    // unlike the settings file, which is absent until the first stop.
    std::error_code ec;
    const auto type = std::filesystem::status(path, ec).type();
    if (type == std::filesystem::file_type::not_found) {
        warn_setting(fmt::format("{}={} names no file: no property file is read.", variable, path.string()));
        return {};
    }
    if (type == std::filesystem::file_type::directory) {
        warn_setting(fmt::format("{}={} names a folder, not a file: no property file is read.", variable,
                                 path.string()));
        return {};
    }
    return path;
}

void apply_debug_env_overrides(property_store_rw& store, std::string_view technology_id)
{
    const property_store_env environment;
    const std::string level_variable = fmt::format("ORV_GENTL_{}_DEBUG", technology_id);
    int64_t level = 0;
    if (!environment.read_int64(level_variable, level)) {
        if (level >= 0 && level <= 6)
            store.write_int64("log_level", level);
        else
            warn_setting(fmt::format("{}={} is not a log level (0 trace, 1 debug, 2 info, 3 warning, 4 error, "
                                     "5 critical, 6 off): log_level is not set from it.",
                                     level_variable, get_env(level_variable).value_or("")));
    } else if (!get_env(level_variable).value_or("").empty()) {
        warn_setting(fmt::format("{}={} is not a number: log_level is not set from it.", level_variable,
                                 get_env(level_variable).value_or("")));
    }
    std::string log_file;
    if (!environment.read_string(fmt::format("ORV_GENTL_{}_DEBUG_FILE", technology_id), log_file)) {
        store.write_string("cti_log_file", log_file);
        store.write_string("service_log_file", log_file);
    }
}

void apply_environment_overrides(property_store_rw& store, std::string_view technology_id)
{
    apply_debug_env_overrides(store, technology_id);
    if (const auto path = get_prop_init_path(technology_id); !path.empty())
        load_property_store_from_json_file(store, path);
}

void load_setup_files(property_store_rw& store, const std::filesystem::path& folder, std::string_view prefix)
{
    std::error_code ec;
    if (folder.empty() || !std::filesystem::is_directory(folder, ec))
        return;
    const std::string name_prefix = fmt::format("{}_setup", prefix);

    std::vector<std::filesystem::path> files;
    std::filesystem::directory_iterator entries(folder, std::filesystem::directory_options::skip_permission_denied, ec);
    for (; !ec && entries != std::filesystem::directory_iterator(); entries.increment(ec)) {
        const auto& path = entries->path();
        std::error_code entry_ec;
        const std::string name = path.filename().string();
        if (path.extension() == ".json" && name.starts_with(name_prefix) && entries->is_regular_file(entry_ec))
            files.push_back(path);
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files)
        load_property_store_from_json_file(store, file);
}

void load_setup_files_from_module_dir(property_store_rw& store, std::string_view prefix)
{
    const auto module = get_module_path();
    if (!module.empty())
        load_setup_files(store, module.parent_path(), prefix);
}

} // namespace gds_helper

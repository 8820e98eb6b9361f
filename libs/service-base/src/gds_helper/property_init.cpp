// Start-up property sources. Environment variables and folder listings are
// outside input: every failure here leaves the store as it was and never ends
// the process.
#include "gds_helper/property_init.h"

#include "gds_helper/environment.h"
#include "gds_helper/process_info.h"
#include "gds_helper/property_file.h"
#include "gds_helper/property_store.h"
#include "gds_helper/property_store_env.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace gds_helper {

std::filesystem::path make_cache_dir_path(std::string_view name)
{
    return fmt::format("/var/cache/{}", name);
}

std::filesystem::path get_prop_init_path(std::string_view technology_id)
{
    auto value = get_env(fmt::format("ORV_GENTL_{}_PROP_INIT", technology_id));
    if (!value)
        return {};
    return std::filesystem::path(std::move(*value));
}

void apply_debug_env_overrides(property_store_rw& store, std::string_view technology_id)
{
    const property_store_env environment;
    int64_t level = 0;
    if (!environment.read_int64(fmt::format("ORV_GENTL_{}_DEBUG", technology_id), level)) {
        const auto level32 = static_cast<int32_t>(level);
        if (level32 >= 0 && level32 <= 6)
            store.write_int64("log_level", level32);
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
    const auto path = get_prop_init_path(technology_id);
    std::error_code ec;
    if (!path.empty() && !std::filesystem::is_directory(path, ec))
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

// Filling a program's central settings store at start-up from the
// environment and from property files, and the service's cache folder.
// The technology id ("U3V") selects the variables:
//   ORV_GENTL_{id}_DEBUG       a level 0..6 written to "log_level"
//   ORV_GENTL_{id}_DEBUG_FILE  a path written to "cti_log_file" and "service_log_file"
//   ORV_GENTL_{id}_PROP_INIT   one JSON property file merged after those two
// Runs on one thread before the store's readers exist.
#pragma once

#include <filesystem>
#include <string_view>

namespace gds_helper {

class property_store_rw;

/// "/var/cache/{name}".
std::filesystem::path make_cache_dir_path(std::string_view name);
/// The file ORV_GENTL_{id}_PROP_INIT names; empty when unset or empty, and
/// with a warning naming the variable when it names no file or a folder.
std::filesystem::path get_prop_init_path(std::string_view technology_id);
/// Writes the two debug variables into the store; a level that is not a whole
/// number from 0 to 6 is not written and gives a warning naming the variable.
void apply_debug_env_overrides(property_store_rw& store, std::string_view technology_id);
/// apply_debug_env_overrides, then the merge of the file named by
/// ORV_GENTL_{id}_PROP_INIT, so the file wins over the variables. A name that
/// is no file (missing, a folder) merges nothing and gives a warning.
void apply_environment_overrides(property_store_rw& store, std::string_view technology_id);
/// Merges, in file-name order, every regular file "{prefix}_setup*.json" of the folder.
void load_setup_files(property_store_rw& store, const std::filesystem::path& folder, std::string_view prefix);
/// load_setup_files on the folder of the running module's own file.
void load_setup_files_from_module_dir(property_store_rw& store, std::string_view prefix);

} // namespace gds_helper

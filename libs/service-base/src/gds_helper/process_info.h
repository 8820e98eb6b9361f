// Facts about the running process: the file of the module holding this code
// (the service executable or the producer's .cti), the process id, the page size.
#pragma once

#include <filesystem>

namespace gds_helper {

/// The empty path when the module cannot be found.
std::filesystem::path get_module_path();
int get_process_id();
long get_page_size();

} // namespace gds_helper

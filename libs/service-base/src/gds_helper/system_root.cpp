// Relocation of the fixed system paths below a test root.
#include "gds_helper/system_root.h"

#include "gds_helper/environment.h"

namespace gds_helper {

std::filesystem::path system_path(const std::filesystem::path& absolute_path)
{
    const auto root = get_env(system_root_variable);
    if (!root || root->empty())
        return absolute_path;
    return std::filesystem::path(*root) / absolute_path.relative_path();
}

} // namespace gds_helper

// Where the programs find the fixed system paths they use outside their
// command line (the control socket and the lock file under /run, the
// cache folder under /var/cache, the usbfs kernel
// parameter under /sys). Tests that run the real programs side by side set
// ORV_GENTL_TEST_ROOT to a folder of their own: every such path is then
// taken below that folder, so no test touches the machine's real files or
// another test's service. Unset (or empty), the paths are used as they are.
#pragma once

#include <filesystem>
#include <string_view>

namespace gds_helper {

inline constexpr std::string_view system_root_variable = "ORV_GENTL_TEST_ROOT";

/// `absolute_path` below the test root when one is set, else unchanged.
std::filesystem::path system_path(const std::filesystem::path& absolute_path);

} // namespace gds_helper

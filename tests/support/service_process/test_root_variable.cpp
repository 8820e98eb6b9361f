#include "support/service_process/test_root_variable.h"

#include "gds_helper/system_root.h"

#include <cstdlib>
#include <string>

namespace service_test {

namespace {

const std::string variable_name(gds_helper::system_root_variable);

// Before main, so before any thread: made here, only overwritten later.
// An existing value (a run under a sandbox of its own) is kept.
[[maybe_unused]] const bool made_before_main = ::setenv(variable_name.c_str(), "", 0) == 0;

} // namespace

void point_test_root(const std::filesystem::path& root)
{
    ::setenv(variable_name.c_str(), root.c_str(), 1);
}

void clear_test_root()
{
    ::setenv(variable_name.c_str(), "", 1);
}

} // namespace service_test

// The module path, process id and page size as the system reports them.
#include "gds_helper/process_info.h"

#include <dlfcn.h>
#include <unistd.h>

namespace gds_helper {

std::filesystem::path get_module_path()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&get_module_path), &info) == 0 || info.dli_fname == nullptr)
        return {};
    return std::filesystem::path(info.dli_fname);
}

int get_process_id()
{
    return static_cast<int>(getpid());
}

long get_page_size()
{
    return sysconf(_SC_PAGESIZE);
}

} // namespace gds_helper

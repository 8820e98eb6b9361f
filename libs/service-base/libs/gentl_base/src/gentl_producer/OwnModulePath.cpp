// The library's own path through dladdr.
#include "gentl_producer/OwnModulePath.h"

#include <dlfcn.h>

namespace GenTL::Producer {

std::string own_module_path()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&own_module_path), &info) == 0 || info.dli_fname == nullptr)
        return {};
    return info.dli_fname;
}

} // namespace GenTL::Producer

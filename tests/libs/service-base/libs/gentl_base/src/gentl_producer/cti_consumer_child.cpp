// A consumer as many are written: loads the producer file, initialises it,
// opens the system and leaves without closing anything. Exits 0 when every
// call succeeded; the producer must let the process end cleanly.
#include "gentl_producer/gentl_api.h"

#include <dlfcn.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <producer.cti>\n", argv[0]);
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 3;
    }
    auto init = reinterpret_cast<GenTL::PGCInitLib>(dlsym(library, "GCInitLib"));
    auto open = reinterpret_cast<GenTL::PTLOpen>(dlsym(library, "TLOpen"));
    auto count = reinterpret_cast<GenTL::PTLGetNumInterfaces>(dlsym(library, "TLGetNumInterfaces"));
    if (init == nullptr || open == nullptr || count == nullptr)
        return 4;
    GenTL::TL_HANDLE system = nullptr;
    uint32_t interfaces = 0;
    if (init() != GenTL::GC_ERR_SUCCESS || open(&system) != GenTL::GC_ERR_SUCCESS ||
        count(system, &interfaces) != GenTL::GC_ERR_SUCCESS)
        return 5;
    return 0;
}

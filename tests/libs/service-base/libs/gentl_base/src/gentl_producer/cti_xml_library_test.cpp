// The producer file links a copy of the XML library of its own and sets that
// copy's allocation functions. A consumer that uses the system's shared XML
// library itself (this program does) keeps its own allocation functions while
// the producer file is loaded, initialised and used.
#include "gentl_producer/gentl_api.h"

#include <dlfcn.h>

#include <pugixml.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace {

using namespace GenTL;

std::atomic<int> consumer_allocations{0};

void* consumer_allocate(size_t size)
{
    consumer_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size);
}

void consumer_free(void* memory)
{
    std::free(memory);
}

template <typename F>
F resolve(void* library, const char* name)
{
    return reinterpret_cast<F>(dlsym(library, name));
}

TEST(cti_xml_library, a_consumers_own_xml_library_keeps_its_allocation_functions)
{
    pugi::set_memory_management_functions(consumer_allocate, consumer_free);
    // Loaded globally, the harder case: its symbols could otherwise
    // interpose on the consumer's.
    void* library = dlopen(ORV_GENTL_TEST_CTI, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const auto init = resolve<PGCInitLib>(library, "GCInitLib");
    const auto close = resolve<PGCCloseLib>(library, "GCCloseLib");
    const auto open = resolve<PTLOpen>(library, "TLOpen");
    const auto close_system = resolve<PTLClose>(library, "TLClose");
    ASSERT_TRUE(init && close && open && close_system);
    ASSERT_EQ(init(), GC_ERR_SUCCESS);
    // The system module is built from its description by the producer's XML library.
    TL_HANDLE system = nullptr;
    EXPECT_EQ(open(&system), GC_ERR_SUCCESS);

    EXPECT_EQ(pugi::get_memory_allocation_function(), &consumer_allocate);
    EXPECT_EQ(pugi::get_memory_deallocation_function(), &consumer_free);
    std::string text = "<Root>";
    for (int i = 0; i < 2000; ++i) {
        text += "<Feature Name=\"F" + std::to_string(i) + "\"/>";
    }
    text += "</Root>";
    const int before = consumer_allocations.load();
    {
        pugi::xml_document document;
        EXPECT_TRUE(document.load_string(text.c_str()));
    }
    EXPECT_GT(consumer_allocations.load(), before);

    if (system != nullptr) {
        EXPECT_EQ(close_system(system), GC_ERR_SUCCESS);
    }
    EXPECT_EQ(close(), GC_ERR_SUCCESS);
    dlclose(library);
}

} // namespace

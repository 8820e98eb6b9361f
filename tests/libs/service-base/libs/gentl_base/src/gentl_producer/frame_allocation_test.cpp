// With tracing off the call frame allocates nothing: counted through replaced
// global allocation functions (this program's own).
#include "gentl_producer/gentl_api.h"

#include "library_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> g_allocations{0};
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept
{
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}
#pragma GCC diagnostic pop

namespace {

using namespace GenTL;

class frame_allocations : public gentl_test::library_fixture {};

TEST_F(frame_allocations, none_for_a_successful_call_with_tracing_off)
{
    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    TL_HANDLE system = nullptr;
    ASSERT_EQ(TLOpen(&system), GC_ERR_SUCCESS);
    uint32_t count = 0;
    ASSERT_EQ(TLGetNumInterfaces(system, &count), GC_ERR_SUCCESS);

    const long before = g_allocations.load();
    for (int i = 0; i < 1000; ++i)
        TLGetNumInterfaces(system, &count);
    // The list queries copy out of the system's list; an update enumerates
    // anew, which allocates by nature, so it is not part of this count.
    char id[16];
    size_t size = sizeof id;
    TLGetInterfaceID(system, 1, id, &size);
    INFO_DATATYPE type = 0;
    size = sizeof id;
    TLGetInterfaceInfo(system, "if1", INTERFACE_INFO_TLTYPE, &type, id, &size);
    EXPECT_EQ(g_allocations.load() - before, 0);
}

TEST_F(frame_allocations, none_for_storing_a_failure_without_text)
{
    uint32_t count = 0;
    const long before = g_allocations.load();
    EXPECT_EQ(TLGetNumInterfaces(nullptr, &count), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(GCCloseLib(), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(g_allocations.load() - before, 0);
}

} // namespace

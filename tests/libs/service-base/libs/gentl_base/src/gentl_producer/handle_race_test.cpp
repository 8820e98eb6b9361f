// Lookups racing TLClose and GCCloseLib: every call ends with a defined code
// and no object is used after it was freed. Meant to run under
// ThreadSanitizer and AddressSanitizer as well.
#include "gentl_producer/HandleLookup.h"
#include "gentl_producer/IPort.h"
#include "gentl_producer/gentl_api.h"

#include "library_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>
#include <vector>

namespace {

using namespace GenTL;
using namespace GenTL::Producer;

class handle_races : public gentl_test::library_fixture {};

TEST_F(handle_races, lookups_during_close_and_reinitialisation)
{
    ASSERT_EQ(GCInitLibShared(), GC_ERR_SUCCESS);
    std::atomic<TL_HANDLE> current{nullptr};
    std::atomic<long> unexpected{0};
    std::atomic<long> calls{0};

    auto caller = [&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            TL_HANDLE system = current.load();
            uint32_t count = 0;
            const GC_ERROR result = TLGetNumInterfaces(system, &count);
            if (result != GC_ERR_SUCCESS && result != GC_ERR_INVALID_HANDLE && result != GC_ERR_NOT_INITIALIZED)
                unexpected.fetch_add(1);
            // A closed system's handle may name the next system at the same
            // address, seen before its first interface list is in: 0 or 2.
            if (result == GC_ERR_SUCCESS && count != 2 && count != 0)
                unexpected.fetch_add(1);
            const auto port = lookup_port(system);
            if (!port && port.error().code != GC_ERR_INVALID_HANDLE && port.error().code != GC_ERR_NOT_INITIALIZED)
                unexpected.fetch_add(1);
            calls.fetch_add(1);
        }
    };
    std::vector<std::jthread> callers;
    for (int i = 0; i < 4; ++i)
        callers.emplace_back(caller);

    // A fixed number of rounds: each opens a system, lets the callers use it,
    // then takes it away by TLClose or, every other round, by closing the library.
    for (int round = 0; round < 60; ++round) {
        TL_HANDLE system = nullptr;
        ASSERT_EQ(TLOpen(&system), GC_ERR_SUCCESS);
        current.store(system);
        // Let the callers reach this system before it goes (bounded: a loaded
        // machine may not schedule them at once).
        const int calls_before = calls.load();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (calls.load() < calls_before + 4 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        if (round % 2 == 0) {
            EXPECT_EQ(TLClose(system), GC_ERR_SUCCESS);
        } else {
            EXPECT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
            EXPECT_EQ(GCInitLibShared(), GC_ERR_SUCCESS);
        }
    }
    for (auto& thread : callers)
        thread.request_stop();
    callers.clear();
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_GT(calls.load(), 0);
}

} // namespace

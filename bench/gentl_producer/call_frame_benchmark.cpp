// Cost of the C call frame (trace checks, initialisation check, handle lookup,
// last-error store) around a trivial module operation, on one and on four
// threads, with tracing off; and the allocations it makes (none expected).
#include "gentl_producer/HandleLookup.h"
#include "gentl_producer/ISystem.h"
#include "gentl_producer/gentl_api.h"

#include "allocation_counter.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

using namespace GenTL;

// Opened once for the whole program, before any benchmark thread runs, and
// left open at exit as many consumers do.
TL_HANDLE open_system()
{
    TL_HANDLE system = nullptr;
    if (GCInitLib() != GC_ERR_SUCCESS || TLOpen(&system) != GC_ERR_SUCCESS)
        std::fprintf(stderr, "the library did not open\n");
    return system;
}
const TL_HANDLE g_system = open_system();

void report_allocations(benchmark::State& state, uint64_t before)
{
    const double allocations = static_cast<double>(orv_bench::allocation_count() - before);
    state.counters["allocs_per_call"] =
        benchmark::Counter(allocations, benchmark::Counter::kAvgIterations);
}

// TLGetNumInterfaces: the frame plus one virtual call that writes a number.
void frame_around_trivial_export(benchmark::State& state)
{
    const uint64_t before = orv_bench::allocation_count();
    uint32_t count = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(TLGetNumInterfaces(g_system, &count));
        benchmark::DoNotOptimize(count);
    }
    if (state.thread_index() == 0)
        report_allocations(state, before);
}
BENCHMARK(frame_around_trivial_export)->Threads(1)->Threads(4)->UseRealTime();

// The same operation called on the looked-up object directly: what the frame adds.
void operation_without_frame(benchmark::State& state)
{
    auto system = *GenTL::Producer::lookup_system(g_system);
    uint32_t count = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(system->GetNumInterfaces(&count));
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(operation_without_frame)->Threads(1)->Threads(4)->UseRealTime();

// A refused call: the null-handle text is built and stored as the last error.
void frame_refusing_a_null_handle(benchmark::State& state)
{
    uint32_t count = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(TLGetNumInterfaces(nullptr, &count));
}
BENCHMARK(frame_refusing_a_null_handle)->Threads(1)->UseRealTime();

} // namespace

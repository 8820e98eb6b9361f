// Cost of the C call frame (trace checks, initialisation check, handle lookup
// with its pass through the handle's call gate, last-error store) around a
// trivial module operation, on one and on four threads calling on the same
// handle, with tracing off; and the allocations it makes (none expected).
// The info queries of the device and the stream show the frame around a cheap
// call at the module levels a grab loop uses.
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

struct opened_modules {
    IF_HANDLE iface = nullptr;
    DEV_HANDLE device = nullptr;
    DS_HANDLE stream = nullptr;
};

// The test factory's interface, device and stream, opened once like the system.
opened_modules open_modules()
{
    opened_modules opened;
    if (TLOpenInterface(g_system, "if0", &opened.iface) != GC_ERR_SUCCESS ||
        IFOpenDevice(opened.iface, "dev0", DEVICE_ACCESS_CONTROL, &opened.device) != GC_ERR_SUCCESS ||
        DevOpenDataStream(opened.device, "dev0/Stream0", &opened.stream) != GC_ERR_SUCCESS)
        std::fprintf(stderr, "the test modules did not open\n");
    return opened;
}
const opened_modules g_modules = open_modules();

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

// DevGetInfo(DEVICE_INFO_ACCESS_STATUS): a number from the device module.
void device_info_query(benchmark::State& state)
{
    const uint64_t before = orv_bench::allocation_count();
    int32_t status = 0;
    for (auto _ : state) {
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        size_t size = sizeof status;
        benchmark::DoNotOptimize(DevGetInfo(g_modules.device, DEVICE_INFO_ACCESS_STATUS, &type, &status, &size));
        benchmark::DoNotOptimize(status);
    }
    if (state.thread_index() == 0)
        report_allocations(state, before);
}
BENCHMARK(device_info_query)->Threads(1)->Threads(4)->UseRealTime();

// DSGetInfo(STREAM_INFO_NUM_DELIVERED): a counter of the stream, as a grab loop reads it.
void stream_info_query(benchmark::State& state)
{
    const uint64_t before = orv_bench::allocation_count();
    uint64_t delivered = 0;
    for (auto _ : state) {
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        size_t size = sizeof delivered;
        benchmark::DoNotOptimize(DSGetInfo(g_modules.stream, STREAM_INFO_NUM_DELIVERED, &type, &delivered, &size));
        benchmark::DoNotOptimize(delivered);
    }
    if (state.thread_index() == 0)
        report_allocations(state, before);
}
BENCHMARK(stream_info_query)->Threads(1)->Threads(4)->UseRealTime();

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

// The handle lookup alone: the map's search, the pass into the handle's call
// gate and out again, and the owning reference taken and dropped.
void handle_lookup_through_the_gate(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(GenTL::Producer::lookup_system(g_system).has_value());
}
BENCHMARK(handle_lookup_through_the_gate)->Threads(1)->Threads(4)->UseRealTime();

// A refused call: the null-handle text is built and stored as the last error.
void frame_refusing_a_null_handle(benchmark::State& state)
{
    uint32_t count = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(TLGetNumInterfaces(nullptr, &count));
}
BENCHMARK(frame_refusing_a_null_handle)->Threads(1)->UseRealTime();

} // namespace

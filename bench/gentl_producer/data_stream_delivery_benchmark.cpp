// Delivery through the data stream: a delivery thread (the test stream's
// filler, which writes a 3 KiB pattern) fills buffers while the consumer loop
// waits for each new-buffer record and queues the buffer again. Reports
// buffers per second, the p50/p99 time from the buffer entering the output
// queue until the consumer's GetData returns, and the CPU the whole process
// spends per frame, scaled to 1000 frames per second.
#include "gentl_producer/DataStreamImpl.h"
#include "gentl_producer/HandleLookup.h"
#include "gentl_producer/IEvent.h"
#include "gentl_producer/gentl_api.h"

#include "test_stream.h"

#include "cpu_clock.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using namespace GenTL;

void delivery_to_consumer(benchmark::State& state)
{
    const auto buffer_count = static_cast<size_t>(state.range(0));
    TL_HANDLE system = nullptr;
    IF_HANDLE iface = nullptr;
    DEV_HANDLE device = nullptr;
    DS_HANDLE handle = nullptr;
    if (GCInitLib() != GC_ERR_SUCCESS || TLOpen(&system) != GC_ERR_SUCCESS ||
        TLOpenInterface(system, "if0", &iface) != GC_ERR_SUCCESS ||
        IFOpenDevice(iface, "dev0", DEVICE_ACCESS_CONTROL, &device) != GC_ERR_SUCCESS ||
        DevOpenDataStream(device, "dev0/Stream0", &handle) != GC_ERR_SUCCESS) {
        state.SkipWithError("the test stream did not open");
        return;
    }
    auto stream = Producer::lookup_data_stream(handle)->shared();
    EVENT_HANDLE event_handle = nullptr;
    auto* source = dynamic_cast<Producer::IEventSource*>(stream.get());
    (void)source->RegisterEvent(EVENT_NEW_BUFFER, &event_handle);
    auto event = Producer::lookup_event(event_handle)->shared();
    for (size_t n = 0; n < buffer_count; ++n) {
        BUFFER_HANDLE buffer = nullptr;
        (void)stream->AllocAndAnnouceBuffer(gentl_test::test_stream::payload_size, nullptr, &buffer);
        (void)stream->QueueBuffer(buffer);
    }
    (void)stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE);

    std::vector<double> latencies_us;
    latencies_us.reserve(1 << 20);
    const double cpu_before = orv_bench::process_cpu_seconds();
    for (auto _ : state) {
        EVENT_NEW_BUFFER_DATA record{};
        size_t size = sizeof record;
        if (event->GetData(&record, &size, 1000).failed()) {
            state.SkipWithError("no buffer within a second");
            break;
        }
        const auto now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        const auto* buffer = static_cast<const Producer::Buffer*>(record.BufferHandle);
        if (latencies_us.size() < latencies_us.capacity())
            latencies_us.push_back(static_cast<double>(now - buffer->fill_info().timestamp) / 1000.0);
        (void)stream->QueueBuffer(record.BufferHandle);
    }
    const double cpu_per_frame = (orv_bench::process_cpu_seconds() - cpu_before) / static_cast<double>(state.iterations());
    (void)stream->StopAcquisition(ACQ_STOP_FLAGS_KILL);

    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    if (!latencies_us.empty()) {
        std::sort(latencies_us.begin(), latencies_us.end());
        state.counters["p50_us"] = latencies_us[latencies_us.size() / 2];
        state.counters["p99_us"] = latencies_us[latencies_us.size() * 99 / 100];
    }
    // Both threads spin as fast as buffers come back, so this is an upper
    // bound of what 1000 paced frames per second would cost.
    state.counters["core_pct_at_1000fps"] = cpu_per_frame * 1000.0 * 100.0;
    event.reset();
    stream.reset();
    (void)GCCloseLib();
}
BENCHMARK(delivery_to_consumer)->Arg(8)->Arg(64)->UseRealTime();

} // namespace

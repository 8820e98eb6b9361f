// Host-side cost of GenCP reads: the control channel's chunking, request
// building, budget keeping and acknowledge matching, against an in-memory
// device that answers at once (no USB, no latency), and the heap
// allocations one large read makes once the channel is warm.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "gencp_fake/fake_gencp_channel.h"

namespace {

std::atomic<std::size_t> allocations{0};

} // namespace

// Every allocation of the process is counted. GCC takes the malloc/free pair
// inside replaced global operators for a mismatch once it inlines them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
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

namespace {

using u3vdrv::mem_access_flags;

std::unique_ptr<gencp_fake::fake_gencp_channel> make_channel(std::size_t memory_size, std::uint32_t ack_length)
{
    auto channel = std::make_unique<gencp_fake::fake_gencp_channel>(memory_size);
    channel->keep_requests = false;
    if (channel->set_transfer_limits(1024, ack_length, 1000))
        return nullptr;
    return channel;
}

// Arguments: read length, Maximum_Acknowledge_Transfer_Length.
void gencp_read(benchmark::State& state)
{
    const auto length = static_cast<std::size_t>(state.range(0));
    auto channel = make_channel(length, static_cast<std::uint32_t>(state.range(1)));
    if (!channel) {
        state.SkipWithError("limits refused");
        return;
    }
    std::vector<std::uint8_t> destination(length);
    for (auto _ : state) {
        const auto read = channel->read_mem(0, destination, mem_access_flags::none, 0);
        if (!read || *read != length) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(destination.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
    state.counters["requests_per_read"] =
        static_cast<double>((length + channel->max_read_payload() - 1) / channel->max_read_payload());
}
BENCHMARK(gencp_read)->ArgNames({"bytes", "ack_len"})->Args({4, 1024})->Args({64 * 1024, 1024})->Args({64 * 1024, 65535});

// Allocations of one 1 MiB read after a first read has sized the acknowledge buffer.
void gencp_read_allocations(benchmark::State& state)
{
    constexpr std::size_t length = 1024 * 1024;
    const auto before_first = allocations.load();
    auto channel = make_channel(length, static_cast<std::uint32_t>(state.range(0)));
    if (!channel) {
        state.SkipWithError("limits refused");
        return;
    }
    std::vector<std::uint8_t> destination(length);
    const auto first = channel->read_mem(0, destination, mem_access_flags::none, 0);
    if (!first) {
        state.SkipWithError("read failed");
        return;
    }
    std::size_t counted = 0;
    for (auto _ : state) {
        const auto before = allocations.load(std::memory_order_relaxed);
        const auto read = channel->read_mem(0, destination, mem_access_flags::none, 0);
        counted += allocations.load(std::memory_order_relaxed) - before;
        benchmark::DoNotOptimize(read);
    }
    state.counters["allocs_per_read"] = static_cast<double>(counted) / static_cast<double>(state.iterations());
    // The channel, the device memory, the destination and the acknowledge buffer.
    state.counters["allocs_set_up_and_first_read"] = static_cast<double>(allocations.load() - before_first - counted);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
}
BENCHMARK(gencp_read_allocations)->ArgNames({"ack_len"})->Arg(1024)->Arg(65535);

} // namespace

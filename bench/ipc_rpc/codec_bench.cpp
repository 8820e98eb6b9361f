// Cost of encoding and decoding typical results: a memory read's bytes and a
// list of records holding strings.
#include "ipc_rpc/rpc_codec.h"

#include <benchmark/benchmark.h>

namespace bench_records {

// Times encoding a value into a byte vector and decoding it back through a reader over the same
// bytes, for a byte result and for a list of these records. The decoded object is new in each
// iteration, so its allocations are part of the cost.
struct entry {
    uint32_t id;
    std::string name;
    std::vector<uint32_t> values;
};
// The tuple holds references, so writing through it changes the record itself.
inline auto rpc_fields(entry& e)
{
    return std::tie(e.id, e.name, e.values);
}

} // namespace bench_records

namespace {

void expected_bytes_round_trip(benchmark::State& state)
{
    const std::expected<std::vector<std::byte>, std::error_code> result(
        std::vector<std::byte>(static_cast<std::size_t>(state.range(0)), std::byte{1}));
    std::vector<std::byte> out;
    for (auto _ : state) {
        // Clearing keeps the capacity, so later iterations reuse the storage grown by the first.
        out.clear();
        ipc_rpc::encode(out, result);
        ipc_rpc::rpc_param_reader reader{std::span<const std::byte>(out)};
        std::expected<std::vector<std::byte>, std::error_code> back;
        benchmark::DoNotOptimize(ipc_rpc::decode(reader, back));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(expected_bytes_round_trip)->Arg(64)->Arg(4096);

void record_list_round_trip(benchmark::State& state)
{
    // The 16-character name is one longer than libstdc++ stores inside a string, so there each
    // decoded name costs a heap allocation.
    std::vector<bench_records::entry> entries(static_cast<std::size_t>(state.range(0)),
                                              {7, "DeviceVendorName", {1, 2, 3, 4}});
    std::vector<std::byte> out;
    for (auto _ : state) {
        out.clear();
        ipc_rpc::encode(out, entries);
        ipc_rpc::rpc_param_reader reader{std::span<const std::byte>(out)};
        std::vector<bench_records::entry> back;
        benchmark::DoNotOptimize(ipc_rpc::decode(reader, back));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(record_list_round_trip)->Arg(16)->Arg(256);

} // namespace

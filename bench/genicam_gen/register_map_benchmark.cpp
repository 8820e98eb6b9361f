// Port accesses through a generated document's registry: the linear walk over
// the ranges to the one that holds the address, for a map of the size the
// transport-layer documents have (a few dozen registers) and a larger one,
// and the read of the document text that a consumer does once per document.
#include "genicam_gen/document_port_registry.h"
#include "genicam_gen/local_url.h"
#include "genicam_gen/register_map_builder.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

using namespace genicam_gen;

struct map_of_registers {
    explicit map_of_registers(std::size_t count) : values(count)
    {
        register_map_builder builder(0x400000000000, "Device");
        for (auto& value : values) {
            IntReg node;
            set_default_length(node, sizeof(value));
            builder.add_value_ref(node, value);
        }
        registry = make_document_port_registry(builder, std::string(64 * 1024, 'x'));
    }

    std::vector<std::int64_t> values;
    document_port_registry registry;
};

void read_last_register(benchmark::State& state)
{
    const map_of_registers map(static_cast<std::size_t>(state.range(0)));
    const auto address = map.registry.entries()[map.values.size() - 1].address;
    std::byte buffer[8];
    for (auto _ : state) {
        auto result = map.registry.try_read(address, buffer);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(read_last_register)->Arg(32)->Arg(1024);

void write_first_register(benchmark::State& state)
{
    const map_of_registers map(32);
    const auto address = map.registry.entries().front().address;
    const std::byte data[8]{};
    for (auto _ : state) {
        auto result = map.registry.try_write(address, data);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(write_first_register);

void read_document_text(benchmark::State& state)
{
    const map_of_registers map(32);
    std::vector<std::byte> buffer(map.registry.xml_text().size());
    for (auto _ : state) {
        auto result = map.registry.try_read(map.registry.xml_address(), buffer);
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}
BENCHMARK(read_document_text);

void hash_document_text(benchmark::State& state)
{
    const std::string text(64 * 1024, 'x');
    for (auto _ : state)
        benchmark::DoNotOptimize(local_url_hash(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(hash_document_text);

} // namespace

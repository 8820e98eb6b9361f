// The cost of one evaluation of a computed node: the compiled formula's pass
// plus the reads of its pValue and variables, all answered from memory.
#include "genicam_parser/create_genicam_doc.h"
#include "genicam_parser/ifloat.h"
#include "genicam_parser/iinteger.h"
#include "genicam_parser/iport.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace {

// With these values the results can be checked by hand. Knife computes FREE as 4096 - 640 = 3456,
// which exceeds the offset of 100, and yields 3356. FloatKnife yields 640 * 0.5 + 1.25 = 321.25.
// The two registers occupy bytes 0 to 3 and 4 to 7 of the bound memory.
constexpr std::string_view description = R"(<RegisterDescription><Port Name="Device"/>
    <IntReg Name="Raw"><Address>0</Address><Length>4</Length><pPort>Device</pPort></IntReg>
    <IntReg Name="RawUncached"><Address>4</Address><Length>4</Length><pPort>Device</pPort>
      <Cachable>NoCache</Cachable></IntReg>
    <Integer Name="Offset"><Value>100</Value></Integer>
    <Integer Name="Width"><Value>640</Value><Min>16</Min><Max>4096</Max></Integer>
    <Converter Name="Scaled"><pValue>Raw</pValue><FormulaTo>TO*10</FormulaTo>
      <FormulaFrom>FROM/10</FormulaFrom></Converter>
    <IntConverter Name="Shifted"><pVariable Name="OFF">Offset</pVariable><pValue>RawUncached</pValue>
      <FormulaTo>TO+OFF</FormulaTo><FormulaFrom>FROM-OFF</FormulaFrom></IntConverter>
    <IntSwissKnife Name="Knife"><pVariable Name="W">Width</pVariable><pVariable Name="W.Max">Width</pVariable>
      <pVariable Name="O">Offset</pVariable><Expression Name="FREE">W.Max - W</Expression>
      <Formula>FREE > O ? FREE - O : 0</Formula></IntSwissKnife>
    <SwissKnife Name="FloatKnife"><pVariable Name="W">Width</pVariable><Constant Name="S">0.5</Constant>
      <Formula>W * S + 1.25</Formula></SwissKnife>
</RegisterDescription>)";

// Owns the zeroed device memory together with the document whose port is bound to it. The memory
// is declared first so that it outlives the document; an instance should stay where it was built,
// because the binding refers to its own array.
struct bound_document {
    std::array<std::byte, 64> memory{};
    std::unique_ptr<GenICam::IGenICamDoc> document = GenICam::create_genicam_doc(description, 0);

    bound_document()
    {
        // A true result from bind means failure. Aborting ends the run instead of timing nodes
        // that have no memory behind them.
        if (!document || static_cast<GenICam::IPort*>(document->find_node("Device"))->bind(memory, 0)) {
            std::abort();
        }
    }

    template <typename I>
    I& node(std::string_view name)
    {
        // The name must exist in the description and its node must implement I, because the cast
        // result is dereferenced without a check.
        return *dynamic_cast<I*>(document->find_node(name));
    }
};

void converter_get_val(benchmark::State& state)
{
    bound_document bound;
    auto& scaled = bound.node<GenICam::IFloat>("Scaled");
    for (auto _ : state) {
        benchmark::DoNotOptimize(scaled.get_val(0));
    }
}

void converter_set_val(benchmark::State& state)
{
    bound_document bound;
    auto& scaled = bound.node<GenICam::IFloat>("Scaled");
    double value = 0.0;
    for (auto _ : state) {
        // Steps through 0.5, 1.0 and so on up to 1000.0, then wraps to 0.0, so consecutive writes
        // always differ. Steps of 0.5 are exact in binary and don't drift.
        value = value < 1000.0 ? value + 0.5 : 0.0;
        benchmark::DoNotOptimize(scaled.set_val(value, 0));
    }
}

void int_converter_get_val_uncached(benchmark::State& state)
{
    bound_document bound;
    auto& shifted = bound.node<GenICam::IInteger>("Shifted");
    // RawUncached is marked NoCache, so its value has to come from the port's memory on each pass,
    // alongside the read of Offset.
    for (auto _ : state) {
        benchmark::DoNotOptimize(shifted.get_val(0));
    }
}

void int_swissknife_get_val(benchmark::State& state)
{
    bound_document bound;
    auto& knife = bound.node<GenICam::IInteger>("Knife");
    // No register is involved here: the inputs are the constants held by Width and Offset, which
    // leaves the nested expression and the selection as the work.
    for (auto _ : state) {
        benchmark::DoNotOptimize(knife.get_val(0));
    }
}

void swissknife_get_val(benchmark::State& state)
{
    bound_document bound;
    auto& knife = bound.node<GenICam::IFloat>("FloatKnife");
    for (auto _ : state) {
        benchmark::DoNotOptimize(knife.get_val(0));
    }
}

} // namespace

BENCHMARK(converter_get_val);
BENCHMARK(converter_set_val);
BENCHMARK(int_converter_get_val_uncached);
BENCHMARK(int_swissknife_get_val);
BENCHMARK(swissknife_get_val);
// Supplies main, so this file must not be linked with another source that defines one.
BENCHMARK_MAIN();

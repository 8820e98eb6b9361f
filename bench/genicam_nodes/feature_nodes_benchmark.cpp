// The cost of reading the nodes beside the integer registers: a StringReg
// answered from its own cache and one read from memory each time, a FloatReg
// from the port's cache, an indexed Integer that reads its index and picks
// its entry, and the flattening of a category tree of a thousand features.
#include "genicam_parser/access_flags.h"
#include "genicam_parser/create_genicam_doc.h"
#include "genicam_parser/icategory.h"
#include "genicam_parser/ifloat.h"
#include "genicam_parser/iinteger.h"
#include "genicam_parser/iport.h"
#include "genicam_parser/istring.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace {

constexpr int categories = 50;
constexpr int features_per_category = 20;

// Builds the XML the benchmarks share. Features are numbered through all categories as category *
// 20 + feature, so C2 lists F40 to F59 and no feature sits in two categories. The last loop runs
// to the same product, 50 * 20 = 1000, which gives every listed name a node.
std::string description()
{
    std::string xml = R"(<RegisterDescription><Port Name="Device"/>
        <StringReg Name="Text"><Address>0</Address><Length>64</Length><pPort>Device</pPort></StringReg>
        <FloatReg Name="Gain"><Address>0x40</Address><Length>4</Length><Cachable>WriteThrough</Cachable>
          <pPort>Device</pPort></FloatReg>
        <Integer Name="Index"><Value>7</Value></Integer>
        <Integer Name="Indexed"><pIndex>Index</pIndex>)";
    // The entries map 0 to 0, 1 to 10 and so on up to 15 to 150. Index holds 7, so Indexed reads
    // 70; the default of -1 answers only for an index outside 0 to 15.
    for (int index = 0; index < 16; ++index) {
        xml += fmt::format(R"(<ValueIndexed Index="{}">{}</ValueIndexed>)", index, index * 10);
    }
    xml += R"(<ValueDefault>-1</ValueDefault></Integer><Category Name="Root">)";
    for (int category = 0; category < categories; ++category) {
        xml += fmt::format("<pFeature>C{}</pFeature>", category);
    }
    xml += "</Category>";
    for (int category = 0; category < categories; ++category) {
        xml += fmt::format(R"(<Category Name="C{}">)", category);
        for (int feature = 0; feature < features_per_category; ++feature) {
            xml += fmt::format("<pFeature>F{}</pFeature>", category * features_per_category + feature);
        }
        xml += "</Category>";
    }
    for (int feature = 0; feature < categories * features_per_category; ++feature) {
        xml += fmt::format(R"(<Integer Name="F{}"><Value>0</Value></Integer>)", feature);
    }
    return xml + "</RegisterDescription>";
}

// The port is bound to the memory member, so memory is declared before document and is destroyed
// after it. Moving a bound object would leave the port bound to the old object's bytes.
struct bound_document {
    // Large enough for both registers: Text takes bytes 0 to 63 and Gain bytes 64 to 67.
    std::array<std::byte, 256> memory{};
    std::unique_ptr<GenICam::IGenICamDoc> document = GenICam::create_genicam_doc(description(), 0);

    bound_document()
    {
        // bind gives a value that tests true on failure. The document is tested first, so a failed
        // parse never reaches find_node.
        if (!document || static_cast<GenICam::IPort*>(document->find_node("Device"))->bind(memory, 0)) {
            std::abort();
        }
    }

    template <typename I>
    I& node(std::string_view name)
    {
        // The cast is not checked at run time: the caller must pass a name that is in the
        // description and the interface which that node implements.
        return *static_cast<I*>(document->find_node(name));
    }
};

// The flags reach only the timed reads; the write before them goes out with 0, so both string
// benchmarks start from the same state.
void read_string(benchmark::State& state, std::uint32_t flags)
{
    bound_document bound;
    auto& text = bound.node<GenICam::IString>("Text");
    // The 25 characters fit the 64-byte register. Writing them first means the reads return real
    // text and not an empty string.
    if (text.set_val("a camera's device user id", 0)) {
        state.SkipWithError("string write failed");
        return;
    }
    for (auto _ : state) {
        // The result is otherwise unused; DoNotOptimize keeps the compiler from dropping it.
        benchmark::DoNotOptimize(text.get_val(flags));
    }
}

void string_reg_cached_get_val(benchmark::State& state)
{
    read_string(state, 0);
}

void string_reg_bypass_cache_get_val(benchmark::State& state)
{
    read_string(state, GenICam::access_flags::bypass_cache);
}

void float_reg_cached_get_val(benchmark::State& state)
{
    bound_document bound;
    auto& gain = bound.node<GenICam::IFloat>("Gain");
    // 2.5 has an exact 4-byte float form, so the register holds it without rounding.
    if (gain.set_val(2.5, 0)) {
        state.SkipWithError("float write failed");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(gain.get_val(0));
    }
}

void indexed_integer_get_val(benchmark::State& state)
{
    bound_document bound;
    auto& indexed = bound.node<GenICam::IInteger>("Indexed");
    for (auto _ : state) {
        // Nothing writes Index during the loop, so each pass picks the same entry, 70.
        benchmark::DoNotOptimize(indexed.get_val(0));
    }
}

void category_get_all_features(benchmark::State& state)
{
    bound_document bound;
    auto& root = bound.node<GenICam::ICategory>("Root");
    for (auto _ : state) {
        benchmark::DoNotOptimize(root.get_all_features());
    }
    // Counted by one more call after the loop, so it adds nothing to the measured time.
    state.counters["features"] = static_cast<double>(root.get_all_features().size());
}

} // namespace

BENCHMARK(string_reg_cached_get_val);
BENCHMARK(string_reg_bypass_cache_get_val);
BENCHMARK(float_reg_cached_get_val);
BENCHMARK(indexed_integer_get_val);
BENCHMARK(category_get_all_features);

BENCHMARK_MAIN();

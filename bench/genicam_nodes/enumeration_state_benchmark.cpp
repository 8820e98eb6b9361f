// The cost of an Enumeration's state, as a GUI asks for it on every
// refresh: the whole state the enumeration keeps between changes against
// computing it (own links, every entry's state links) at each query, the way
// it was done before it was kept (a query with flags other than 0 still
// computes it, so both paths run in this one program), interleaved so that
// the machine's load falls on both alike.
//
// Cases: PixelFormat of the real cameras' descriptions (from the shared data;
// a missing file skips its case) on zeroed camera memory; a synthetic
// enumeration of 300 entries whose pIsAvailable each reads a bit of a cached
// register, all of them cleared but the last one's; and every Enumeration of
// each real description, on zeroed memory and on memory of all ones, with
// the median and the worst per query over them.
#include "cpu_clock.h"
#include "interleaved.h"

#include "genicam_parser/access_flags.h"
#include "genicam_parser/create_genicam_doc.h"
#include "genicam_parser/idevice_port.h"
#include "genicam_parser/ienumeration.h"
#include "genicam_parser/iport.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

/// The number of state queries one timed call makes: the counters' "ms"
/// per call are then microseconds per query.
constexpr int queries_per_call = 1000;

// The whole address space of a camera, every byte holding the fill until written.
class filled_device final : public GenICam::IDevicePort {
public:
    explicit filled_device(std::byte fill) : fill_(fill) {}
    GenICam::expected<std::size_t> read(std::uint64_t address, std::span<std::byte> destination,
                                        std::uint32_t) override
    {
        for (std::size_t offset = 0; offset < destination.size(); ++offset) {
            const auto found = written_.find(address + offset);
            destination[offset] = found == written_.end() ? fill_ : found->second;
        }
        return destination.size();
    }
    std::error_code write(std::uint64_t address, std::span<const std::byte> source, std::uint32_t) override
    {
        for (std::size_t offset = 0; offset < source.size(); ++offset)
            written_[address + offset] = source[offset];
        return {};
    }

private:
    std::byte fill_;
    std::map<std::uint64_t, std::byte> written_;
};

std::string entries_description(int entries)
{
    std::string xml = R"(<RegisterDescription><Port Name="Device"/><Enumeration Name="E"><Value>0</Value>)";
    for (int entry = 0; entry < entries; ++entry)
        xml += fmt::format(R"(<EnumEntry Name="E{0}"><Value>{0}</Value><pIsAvailable>Bit{0}</pIsAvailable></EnumEntry>)",
                           entry);
    xml += "</Enumeration>";
    for (int entry = 0; entry < entries; ++entry)
        xml += fmt::format(R"(<MaskedIntReg Name="Bit{0}"><Address>{1}</Address><Length>4</Length>
            <AccessMode>RO</AccessMode><pPort>Device</pPort><Cachable>WriteThrough</Cachable><Bit>{2}</Bit>
            </MaskedIntReg>)",
                           entry, entry / 32 * 4, entry % 32);
    return xml + "</RegisterDescription>";
}

struct loaded_enumeration {
    filled_device device{std::byte{0}};
    std::unique_ptr<GenICam::IGenICamDoc> document;
    GenICam::IEnumeration* enumeration = nullptr;
};

bool bind(loaded_enumeration& loaded, std::string_view name)
{
    if (!loaded.document)
        return false;
    auto* port = dynamic_cast<GenICam::IPort*>(loaded.document->find_node("Device", GenICam::interface_kind::IPort));
    loaded.enumeration = dynamic_cast<GenICam::IEnumeration*>(loaded.document->find_node(name));
    return port != nullptr && !port->bind(&loaded.device, 0) && loaded.enumeration != nullptr;
}

void compare_state_queries(benchmark::State& state, GenICam::IEnumeration& enumeration)
{
    bool sink = false;
    const auto queries = [&](std::uint32_t flags) {
        return [&enumeration, &sink, flags] {
            for (int query = 0; query < queries_per_call; ++query) {
                sink ^= enumeration.check_implemented(flags).value_or(true);
                sink ^= enumeration.check_available(flags).value_or(true);
            }
            benchmark::DoNotOptimize(sink);
        };
    };
    // ignore_locked changes nothing of a state but keeps it from being kept.
    orv_bench::run_interleaved(state, queries(0), queries(GenICam::access_flags::ignore_locked));
    state.SetLabel("ours: kept state, base: computed at each query; ms per call = us per query");
}

void BM_enumeration_state_300_entries(benchmark::State& state)
{
    loaded_enumeration loaded;
    loaded.document = GenICam::create_genicam_doc(entries_description(300), 0);
    if (!bind(loaded, "E")) {
        state.SkipWithError("the synthetic description does not load");
        return;
    }
    // Only the last entry is available.
    const std::array<std::uint32_t, 1> last_bit{1U << (299 % 32)};
    loaded.device.write(299 / 32 * 4, std::as_bytes(std::span(last_bit)), 0);
    compare_state_queries(state, *loaded.enumeration);
}
BENCHMARK(BM_enumeration_state_300_entries)->Iterations(200);

void BM_real_pixel_format_state(benchmark::State& state, const char* file)
{
    // One sized read: the stream iterators trip -Wnull-dereference.
    std::ifstream stream(std::filesystem::path(GENICAM_REAL_DESCRIPTIONS_DIR) / file, std::ios::binary | std::ios::ate);
    std::string text(stream ? static_cast<std::size_t>(stream.tellg()) : 0, '\0');
    stream.seekg(0);
    stream.read(text.data(), static_cast<std::streamsize>(text.size()));
    loaded_enumeration loaded;
    loaded.document = text.empty() ? nullptr : GenICam::create_genicam_doc(text, 0);
    if (!bind(loaded, "PixelFormat")) {
        const std::string reason = fmt::format("{} does not load (-DORV_SHARED_DATA_DIR=<the shared data folder>)", file);
        state.SkipWithError(reason.c_str());
        return;
    }
    compare_state_queries(state, *loaded.enumeration);
}
BENCHMARK_CAPTURE(BM_real_pixel_format_state, Basler_a2A2600_20gmBAS, "Basler-a2A2600-20gmBAS.xml")->Iterations(200);
BENCHMARK_CAPTURE(BM_real_pixel_format_state, Basler_acA1300_30gm, "Basler-acA1300-30gm.xml")->Iterations(200);
BENCHMARK_CAPTURE(BM_real_pixel_format_state, Basler_acA2440_20gm, "Basler-acA2440-20gm.xml")->Iterations(200);
BENCHMARK_CAPTURE(BM_real_pixel_format_state, FLIR_BFS_U3_161S7M, "FLIR-BFS-U3-161S7M.xml")->Iterations(200);

/// One query of an enumeration's whole state, as a GUI makes it for each feature it shows.
bool whole_state(GenICam::IEnumeration& enumeration, std::uint32_t flags)
{
    return enumeration.check_implemented(flags).value_or(true) ^ enumeration.check_available(flags).value_or(true) ^
           enumeration.check_locked(flags).value_or(false);
}

double nanoseconds_per_query(GenICam::IEnumeration& enumeration, std::uint32_t flags, int queries, bool& sink)
{
    const double start = orv_bench::thread_cpu_seconds();
    for (int query = 0; query < queries; ++query)
        sink ^= whole_state(enumeration, flags);
    benchmark::DoNotOptimize(sink);
    return (orv_bench::thread_cpu_seconds() - start) * 1e9 / queries;
}

double median_of(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// Every Enumeration of a real description, each timed on its own: rounds of
// whole-state queries (implemented, available, locked) with flags 0
// (ours: the state kept between invalidations) and with ignore_locked (the
// base: computed at each query, as before it was kept), interleaved round by
// round, after one untimed query of each. Per enumeration the median round;
// the counters give the median and the worst over the enumerations, in
// nanoseconds per query, and the label names the worst.
void BM_every_real_enumeration_state(benchmark::State& state, const char* file, int fill)
{
    constexpr int rounds = 9;
    // Enough kept queries that the clock's own cost (a system call) drops
    // out; a computed query costs microseconds, so fewer of those do.
    constexpr int kept_queries = 256;
    constexpr int computed_queries = 16;
    std::ifstream stream(std::filesystem::path(GENICAM_REAL_DESCRIPTIONS_DIR) / file, std::ios::binary | std::ios::ate);
    std::string text(stream ? static_cast<std::size_t>(stream.tellg()) : 0, '\0');
    stream.seekg(0);
    stream.read(text.data(), static_cast<std::streamsize>(text.size()));
    filled_device device{static_cast<std::byte>(fill)};
    auto document = text.empty() ? nullptr : GenICam::create_genicam_doc(text, 0);
    auto* port = document ? dynamic_cast<GenICam::IPort*>(document->find_node("Device", GenICam::interface_kind::IPort))
                          : nullptr;
    if (port == nullptr || port->bind(&device, 0)) {
        const std::string reason = fmt::format("{} does not load (-DORV_SHARED_DATA_DIR=<the shared data folder>)", file);
        state.SkipWithError(reason.c_str());
        return;
    }
    std::vector<GenICam::IEnumeration*> enumerations;
    document->for_each_node([&](GenICam::INode* node) {
        if (node->get_interface_kind() == GenICam::interface_kind::IEnumeration)
            enumerations.push_back(static_cast<GenICam::IEnumeration*>(node));
    });
    struct timing {
        double ours = 0.0;
        double base = 0.0;
        std::string_view name;
    };
    std::vector<timing> timings;
    bool sink = false;
    for (auto _ : state) {
        timings.clear();
        for (GenICam::IEnumeration* enumeration : enumerations) {
            sink ^= whole_state(*enumeration, 0);
            sink ^= whole_state(*enumeration, GenICam::access_flags::ignore_locked);
            std::vector<double> ours, base;
            for (int round = 0; round < rounds; ++round) {
                if (round % 2 == 0) {
                    ours.push_back(nanoseconds_per_query(*enumeration, 0, kept_queries, sink));
                    base.push_back(nanoseconds_per_query(*enumeration, GenICam::access_flags::ignore_locked,
                                                         computed_queries, sink));
                } else {
                    base.push_back(nanoseconds_per_query(*enumeration, GenICam::access_flags::ignore_locked,
                                                         computed_queries, sink));
                    ours.push_back(nanoseconds_per_query(*enumeration, 0, kept_queries, sink));
                }
            }
            timings.push_back({median_of(ours), median_of(base), enumeration->get_name()});
        }
    }
    std::vector<double> ours, base;
    const timing* worst = nullptr;
    for (const timing& row : timings) {
        ours.push_back(row.ours);
        base.push_back(row.base);
        if (worst == nullptr || row.ours > worst->ours)
            worst = &row;
    }
    state.counters["enumerations"] = static_cast<double>(timings.size());
    state.counters["ours_median_ns"] = median_of(ours);
    state.counters["ours_worst_ns"] = worst != nullptr ? worst->ours : 0.0;
    state.counters["base_median_ns"] = median_of(base);
    state.counters["base_worst_ns"] = base.empty() ? 0.0 : *std::max_element(base.begin(), base.end());
    state.SetLabel(fmt::format("memory 0x{:02X}; worst of ours: {}", fill, worst != nullptr ? worst->name : ""));
}
// One case for each real description on each memory fill.
const bool every_enumeration_registered = [] {
    for (const char* file :
         {"Basler-a2A2600-20gmBAS.xml", "Basler-acA1300-30gm.xml", "Basler-acA2440-20gm.xml", "FLIR-BFS-U3-161S7M.xml"}) {
        std::string camera = std::filesystem::path(file).stem().string();
        std::replace(camera.begin(), camera.end(), '-', '_');
        for (const auto& [memory, fill] : {std::pair{"zeroed", 0x00}, std::pair{"ones", 0xFF}}) {
            const std::string name = fmt::format("BM_every_real_enumeration_state/{}_{}", camera, memory);
            benchmark::RegisterBenchmark(name.c_str(), BM_every_real_enumeration_state, file, fill)->Iterations(1);
        }
    }
    return true;
}();

} // namespace

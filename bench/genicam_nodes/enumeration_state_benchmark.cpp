// The cost of an Enumeration's state (implemented and available), as a GUI
// asks for it on every refresh: the entry states the enumeration keeps
// between accesses against evaluating every entry's state links at each
// query, the way it was done before they were kept (a query with flags other
// than 0 still evaluates them all, so both paths run in this one program).
// Each iteration times one batch of queries of each path in turns
// (orv_bench::run_interleaved), so the machine's load falls on both alike.
//
// Cases: PixelFormat of the real cameras' descriptions (from the shared data;
// a missing file skips its case) on zeroed camera memory, and a synthetic
// enumeration of 300 entries whose pIsAvailable each reads a bit of a cached
// register, all of them cleared but the last one's.
#include "interleaved.h"

#include "genicam_parser/access_flags.h"
#include "genicam_parser/create_genicam_doc.h"
#include "genicam_parser/idevice_port.h"
#include "genicam_parser/ienumeration.h"
#include "genicam_parser/iport.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <span>
#include <string>

namespace {

/// The number of state queries one timed call makes: the counters' "ms"
/// per call are then microseconds per query.
constexpr int queries_per_call = 1000;

// The whole address space of a camera, zero until written.
class zeroed_device final : public GenICam::IDevicePort {
public:
    GenICam::expected<std::size_t> read(std::uint64_t address, std::span<std::byte> destination,
                                        std::uint32_t) override
    {
        for (std::size_t offset = 0; offset < destination.size(); ++offset) {
            const auto found = bytes_.find(address + offset);
            destination[offset] = found == bytes_.end() ? std::byte{0} : found->second;
        }
        return destination.size();
    }
    std::error_code write(std::uint64_t address, std::span<const std::byte> source, std::uint32_t) override
    {
        for (std::size_t offset = 0; offset < source.size(); ++offset)
            bytes_[address + offset] = source[offset];
        return {};
    }

private:
    std::map<std::uint64_t, std::byte> bytes_;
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
    zeroed_device device;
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
    state.SetLabel("ours: kept entry states, base: every entry evaluated; ms per call = us per query");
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

} // namespace

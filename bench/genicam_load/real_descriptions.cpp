// Load time of real cameras' descriptions from the shared data, warm (the
// same process loading again and again) and first (the first load of a
// fresh process, which also pays for page faults of new memory and the
// first use of the parser's tables). The first-load figures only mean what
// they say in a process of their own:
//   genicam_load_bench --benchmark_filter='first_load/<file>'
// The counters report minor page faults and the growth of the resident set
// during the load(s).
#include "genicam_parser/create_genicam_doc.h"
#include "genicam_parser/igenicam_doc.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

namespace {

const char* const real_files[] = {"Basler-a2A2600-20gmBAS.xml", "Basler-acA2440-20gm.xml", "Basler-acA1300-30gm.xml",
                                  "FLIR-BFS-U3-161S7M.xml"};

std::string read_description(const char* file)
{
    std::ifstream in(std::string(GENICAM_REAL_DESCRIPTIONS_DIR) + "/" + file, std::ios::binary | std::ios::ate);
    if (!in) {
        return {};
    }
    std::string text(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    return in ? text : std::string();
}

long minor_faults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

long resident_kib()
{
    std::ifstream status("/proc/self/statm");
    long size = 0;
    long resident = 0;
    status >> size >> resident;
    return resident * 4;
}

void report(benchmark::State& state, const std::string& text, long faults, long resident, std::size_t loads)
{
    state.counters["input_bytes"] = static_cast<double>(text.size());
    state.counters["minor_faults_per_load"] = loads == 0 ? 0.0 : static_cast<double>(faults) / static_cast<double>(loads);
    state.counters["resident_growth_kib"] = static_cast<double>(resident);
    state.SetBytesProcessed(static_cast<std::int64_t>(loads * text.size()));
}

void BM_real_load(benchmark::State& state, const char* file)
{
    const std::string text = read_description(file);
    if (text.empty()) {
        state.SkipWithError("the description is missing: configure with -DORV_SHARED_DATA_DIR");
        return;
    }
    // One load outside the timing: the warm figure.
    if (!GenICam::create_genicam_doc(text, 0)) {
        state.SkipWithError("the description did not load");
        return;
    }
    const long faults_before = minor_faults();
    const long resident_before = resident_kib();
    std::size_t loads = 0;
    for (auto _ : state) {
        auto document = GenICam::create_genicam_doc(text, 0);
        benchmark::DoNotOptimize(document.get());
        ++loads;
    }
    report(state, text, minor_faults() - faults_before, resident_kib() - resident_before, loads);
}

// The first load in the process, timed by hand: benchmark iterations would
// make every later one warm.
void BM_real_first_load(benchmark::State& state, const char* file)
{
    const std::string text = read_description(file);
    if (text.empty()) {
        state.SkipWithError("the description is missing: configure with -DORV_SHARED_DATA_DIR");
        return;
    }
    for (auto _ : state) {
        const long faults_before = minor_faults();
        const long resident_before = resident_kib();
        const auto start = std::chrono::steady_clock::now();
        auto document = GenICam::create_genicam_doc(text, 0);
        const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
        state.SetIterationTime(elapsed.count());
        benchmark::DoNotOptimize(document.get());
        report(state, text, minor_faults() - faults_before, resident_kib() - resident_before, 1);
    }
}

[[maybe_unused]] const bool registered = [] {
    for (const char* file : real_files) {
        benchmark::RegisterBenchmark((std::string("BM_real_load/") + file).c_str(), BM_real_load, file)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("BM_real_first_load/") + file).c_str(), BM_real_first_load, file)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1);
    }
    return true;
}();

} // namespace

// Load time of real cameras' descriptions from the shared data, warm (the
// same process loading again and again) and first (the first load of a
// fresh process, which also pays for page faults of new memory and the
// first use of the parser's tables). First loads run in fresh child
// processes of this program, so one run of all benchmarks prints both. The
// counters report minor page faults and the growth of the resident set
// during the load(s), and the bytes of the XML tree (with the part of it its
// prefaulted block could not hold) and of the prefaulted blocks.
#include "genicam_parser/create_genicam_doc.h"
#include "genicam_parser/igenicam_doc.h"
#include "genicam_parser/impl/genicam_doc.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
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
    const auto untimed = GenICam::create_genicam_doc(text, 0);
    if (!untimed) {
        state.SkipWithError("the description did not load");
        return;
    }
    const auto& loaded = static_cast<const GenICam::impl::genicam_doc&>(*untimed);
    state.counters["xml_tree_bytes"] = static_cast<double>(loaded.xml_tree_bytes());
    state.counters["xml_tree_heap_bytes"] = static_cast<double>(loaded.xml_tree_heap_bytes());
    state.counters["prefaulted_bytes"] = static_cast<double>(loaded.prefaulted_bytes());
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

// The first load of a fresh process is measured in child processes of this
// program: one that finds this variable naming a file loads it first thing
// (the file is in the page cache by then), then loads it warm a few times,
// prints "<first ms> <first minor faults> <median warm ms>" and exits before
// the benchmarks start.
constexpr const char* first_load_child_variable = "GENICAM_LOAD_BENCH_FIRST_LOAD_OF";
constexpr int warm_loads_in_child = 15;
constexpr int first_load_children = 11;

double milliseconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

[[maybe_unused]] const bool first_load_child_ran = [] {
    const char* file = std::getenv(first_load_child_variable);
    if (file == nullptr) {
        return false;
    }
    const std::string text = read_description(file);
    const long faults_before = minor_faults();
    const auto start = std::chrono::steady_clock::now();
    auto first = GenICam::create_genicam_doc(text, 0);
    const double first_ms = milliseconds_since(start);
    const long first_faults = minor_faults() - faults_before;
    const bool loaded = first != nullptr;
    first.reset();
    std::vector<double> warm;
    for (int load = 0; load < warm_loads_in_child; ++load) {
        const auto warm_start = std::chrono::steady_clock::now();
        auto document = GenICam::create_genicam_doc(text, 0);
        warm.push_back(milliseconds_since(warm_start));
    }
    if (loaded) {
        std::printf("%f %ld %f\n", first_ms, first_faults, median(warm));
    }
    std::fflush(stdout);
    std::_Exit(loaded ? 0 : 1);
}();

struct first_load_figures {
    double first_ms = 0.0;
    long faults = 0;
    double warm_ms = 0.0;
};

// Runs one child process for the file; nothing when it could not run or load.
std::optional<first_load_figures> first_load_in_child(const char* file)
{
    int output[2];
    if (pipe(output) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        variables.emplace_back(*variable);
    }
    variables.push_back(std::string(first_load_child_variable) + "=" + file);
    std::vector<char*> environment;
    for (std::string& variable : variables) {
        environment.push_back(variable.data());
    }
    environment.push_back(nullptr);
    char program[] = "/proc/self/exe";
    char* arguments[] = {program, nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, program, &actions, nullptr, arguments, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    close(output[1]);
    std::string reply;
    char buffer[256];
    for (ssize_t got = 0; spawned == 0 && (got = read(output[0], buffer, sizeof buffer)) > 0;) {
        reply.append(buffer, static_cast<std::size_t>(got));
    }
    close(output[0]);
    int status = 0;
    if (spawned != 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    first_load_figures figures;
    if (std::sscanf(reply.c_str(), "%lf %ld %lf", &figures.first_ms, &figures.faults, &figures.warm_ms) != 3) {
        return std::nullopt;
    }
    return figures;
}

// The median of several fresh processes' first loads, with the warm load of
// the same processes, so that their ratio compares like with like.
void BM_real_first_load(benchmark::State& state, const char* file)
{
    if (read_description(file).empty()) {
        state.SkipWithError("the description is missing: configure with -DORV_SHARED_DATA_DIR");
        return;
    }
    for (auto _ : state) {
        std::vector<double> first;
        std::vector<double> warm;
        std::vector<double> faults;
        for (int child = 0; child < first_load_children; ++child) {
            const auto figures = first_load_in_child(file);
            if (!figures) {
                state.SkipWithError("a child process did not load the description");
                return;
            }
            first.push_back(figures->first_ms);
            warm.push_back(figures->warm_ms);
            faults.push_back(static_cast<double>(figures->faults));
        }
        const double first_ms = median(first);
        const double warm_ms = median(warm);
        state.SetIterationTime(first_ms / 1000.0);
        state.counters["first_load_ms"] = first_ms;
        state.counters["warm_load_ms"] = warm_ms;
        state.counters["first_over_warm"] = warm_ms > 0.0 ? first_ms / warm_ms : 0.0;
        state.counters["minor_faults_first_load"] = median(faults);
        state.counters["processes"] = first_load_children;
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

// Two ways of doing one piece of work measured side by side in one process,
// call by call: each benchmark iteration makes one call of each (which one
// goes first alternates, so neither always meets the caches the other left),
// timed by the calling thread's CPU clock (or by the wall clock for work
// spread over several threads). Load from other processes slows both calls
// of a pair alike, so the per-pair ratio stays fair on a shared machine;
// the figures are medians, and the ratio comes with its spread.
#pragma once

#include "cpu_clock.h"
#include "interleaved_pairs.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <vector>

namespace orv_bench {

/// Seconds of the steady wall clock.
inline double wall_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

/// The one-minute load average (-1 where the system does not tell it).
inline double load_average_1min()
{
    std::ifstream in("/proc/loadavg");
    double load = -1.0;
    in >> load;
    return in ? load : -1.0;
}

using seconds_clock = double (*)();

/// Seconds of `clock` one call of `work` took.
template <class Work>
double timed_call(Work& work, seconds_clock clock)
{
    const double start = clock();
    work();
    benchmark::ClobberMemory();
    return clock() - start;
}

/// Runs `ours` and `baseline` alternately, one pair per iteration, after
/// one untimed call of each, timed by `clock` (the thread's CPU clock unless
/// the work runs on other threads too). Counters: "ours_ms" and "base_ms",
/// the median milliseconds per call of each; with `megapixels` per call,
/// "ours_MP/s" and "base_MP/s" from those medians; "ratio", the median over
/// the pairs of the baseline's time over ours (above 1: ours is faster),
/// with "ratio_p10" and "ratio_p90"; "pairs"; "load", the one-minute load
/// average when the pairs ended.
template <class Ours, class Baseline>
void run_interleaved(benchmark::State& state, Ours&& ours, Baseline&& baseline, double megapixels = 0.0,
                     seconds_clock clock = &thread_cpu_seconds)
{
    ours();
    baseline();
    std::vector<double> ours_s, base_s;
    bool ours_first = true;
    for (auto _ : state) {
        double a = 0.0, b = 0.0;
        if (ours_first) {
            a = timed_call(ours, clock);
            b = timed_call(baseline, clock);
        } else {
            b = timed_call(baseline, clock);
            a = timed_call(ours, clock);
        }
        ours_first = !ours_first;
        ours_s.push_back(a);
        base_s.push_back(b);
    }
    const double ours_median = quantiles_of(ours_s).median, base_median = quantiles_of(base_s).median;
    const ratio_spread ratio = pair_ratios(base_s, ours_s);
    state.counters["ours_ms"] = ours_median * 1e3;
    state.counters["base_ms"] = base_median * 1e3;
    if (megapixels > 0.0 && ours_median > 0.0 && base_median > 0.0) {
        state.counters["ours_MP/s"] = megapixels / ours_median;
        state.counters["base_MP/s"] = megapixels / base_median;
    }
    state.counters["ratio"] = ratio.median;
    state.counters["ratio_p10"] = ratio.low;
    state.counters["ratio_p90"] = ratio.high;
    state.counters["pairs"] = static_cast<double>(ours_s.size());
    state.counters["load"] = load_average_1min();
}

} // namespace orv_bench

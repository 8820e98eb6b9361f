// An empty call between two processes next to the floors any such call is
// held to, measured in one run with the cases taken in turns, so that the
// load of a shared machine falls on all of them alike:
//  - sleeping floor: a bare futex ping-pong where each side sleeps until
//    the other wakes it (two wake-ups per round trip, what a call pays when
//    every hop sleeps);
//  - polling floor: a ping-pong where each side spins on a shared word (no
//    sleep, no yield): the best any polling call could do;
//  - wake-word floor: the ping-pong through the channel's wake words (a
//    bounded poll with yields, then a sleep): the RPC layer's waiting
//    discipline without the layer;
//  - executor call: an empty call run by one of the service's executors;
//  - receive-thread call: an empty call the service answers on its
//    receive thread.
// Each round runs one block of each case, in an order that rotates from
// round to round; a block is one untimed round trip from idle (every peer
// asleep) and then `block_round_trips` timed ones, after which the peers
// are left to fall asleep before their CPU time and context switches are
// read (the kernel brings a thread's figures up to date when it sleeps).
// Reported per case: median and p99 of all round trips in microseconds;
// the ratio of the case's block median to each floor's block median of the
// same round (median over the rounds, with the 10th to 90th percentile);
// per round trip, the CPU time (the median over the blocks, and the mean)
// and the context switches (voluntary: a sleep; involuntary: a preemption
// or a yield) of this process (the client) and of the peer (the service
// for calls, the baseline child for floors), each block's start from idle
// included; and the CPU time of both processes as a multiple of the
// polling floor's (medians over the blocks). one_case_round_trips/N runs
// case N alone (for a profiler). The table goes to stderr,
// the main figures to the counters.
#include "bench_endpoints.h"
#include "process_usage.h"

#include "interleaved_pairs.h"

#include "ipc_rpc/rpc_connection_client.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace rpc_bench {
namespace {

enum round_trip_case : std::size_t {
    sleeping_floor,
    polling_floor,
    wake_word_floor,
    executor_call,
    receive_thread_call,
    case_count
};

constexpr std::array<const char*, case_count> case_names{"sleeping floor", "polling floor", "wake-word floor",
                                                         "executor call", "receive-thread call"};
constexpr std::array<const char*, case_count> counter_names{"sleeping", "polling", "wake_word", "executor",
                                                            "inline"};

constexpr std::size_t block_round_trips = 256;
/// Longer than any bounded poll of the layer (an executor polls 50 us, a
/// receive thread 200 polls): every thread of both peers sleeps after it.
constexpr std::chrono::milliseconds settle_time{2};

bool is_floor(std::size_t which)
{
    return which == sleeping_floor || which == polling_floor || which == wake_word_floor;
}

ping_kind kind_of(std::size_t which)
{
    return which == sleeping_floor ? ping_kind::sleeping
           : which == polling_floor ? ping_kind::polling
                                    : ping_kind::wake_word;
}

std::string load_average()
{
    std::ifstream file("/proc/loadavg");
    std::string one;
    std::string five;
    std::string fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

/// One case's figures over the run.
struct case_totals {
    std::vector<double> round_trips_us; // every timed round trip
    process_usage client;
    process_usage peer;
    double counted = 0; // round trips the usage covers (the untimed ones too)
    // CPU time per round trip of each block: a block in which a spinning
    // side lost its CPU to another process spins for a time slice, which
    // the mean takes in and the median of the blocks does not.
    std::vector<double> client_block_cpu_us;
    std::vector<double> peer_block_cpu_us;
};

class interleaved_run {
public:
    interleaved_run() : block_medians_(case_count) {}

    /// Runs one block of `which`; false when a call failed.
    bool run_block(std::size_t which, double& timed_seconds)
    {
        bench_endpoints& ends = endpoints();
        const pid_t peer = is_floor(which) ? ends.baseline->pid() : ends.service_pid;
        // The peer first: reading /proc costs this process CPU time.
        const process_usage peer_before = usage_of(peer);
        const process_usage client_before = own_usage();
        if (is_floor(which))
            ends.baseline->begin(kind_of(which));
        bool ok = round_trip(which); // from idle: counted, not timed
        block_.clear();
        for (std::size_t i = 0; ok && i < block_round_trips; ++i) {
            const auto start = std::chrono::steady_clock::now();
            ok = round_trip(which);
            block_.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                                 .count());
        }
        if (is_floor(which))
            ends.baseline->end(kind_of(which));
        std::this_thread::sleep_for(settle_time);
        const process_usage client_after = own_usage();
        const process_usage peer_after = usage_of(peer);
        if (!ok)
            return false;

        case_totals& totals = totals_[which];
        totals.round_trips_us.insert(totals.round_trips_us.end(), block_.begin(), block_.end());
        const process_usage client = client_after - client_before;
        const process_usage peer_used = peer_after - peer_before;
        constexpr double counted = block_round_trips + 1;
        totals.client += client;
        totals.peer += peer_used;
        totals.counted += counted;
        totals.client_block_cpu_us.push_back(client.cpu_us / counted);
        totals.peer_block_cpu_us.push_back(peer_used.cpu_us / counted);
        block_medians_.add(which, orv_bench::quantiles_of(block_).median);
        for (const double us : block_)
            timed_seconds += us * 1e-6;
        rounds_ = std::max(rounds_, totals.client_block_cpu_us.size());
        return true;
    }

    void report(benchmark::State& state, const std::string& load_before) const
    {
        std::fprintf(stderr,
                     "\nround trips: %zu rounds, blocks of %zu timed round trips per case (and one from idle); load %s "
                     "at the start, %s at the end\n",
                     rounds_, block_round_trips, load_before.c_str(), load_average().c_str());
        std::fprintf(stderr, "%-20s %9s %9s  %-20s %-21s %-19s %-19s %-19s %-17s\n", "case", "median_us", "p99_us",
                     "x sleeping (p10-p90)", "x polling (p10-p90)", "cpu_us client/peer", "(mean client/peer)",
                     "sleeps client/peer", "preempt client/peer");
        const double polling_cpu = block_cpu_median(polling_floor);
        for (std::size_t which = 0; which < case_count; ++which) {
            if (totals_[which].round_trips_us.empty())
                continue;
            const orv_bench::quantiles figures = orv_bench::quantiles_of(totals_[which].round_trips_us);
            const orv_bench::ratio_spread x_sleeping =
                orv_bench::pair_ratios(block_medians_.of(which), block_medians_.of(sleeping_floor));
            const orv_bench::ratio_spread x_polling =
                orv_bench::pair_ratios(block_medians_.of(which), block_medians_.of(polling_floor));
            const process_usage client = per_round_trip(which, &case_totals::client);
            const process_usage peer = per_round_trip(which, &case_totals::peer);
            const double client_cpu = orv_bench::quantiles_of(totals_[which].client_block_cpu_us).median;
            const double peer_cpu = orv_bench::quantiles_of(totals_[which].peer_block_cpu_us).median;
            std::fprintf(stderr,
                         "%-20s %9.2f %9.2f  %5.2f (%5.2f-%5.2f)   %6.2f (%5.2f-%6.2f) %8.2f / %-8.2f %8.2f / %-8.2f "
                         "%8.3f / %-8.3f %7.3f / %-7.3f\n",
                         case_names[which], figures.median, figures.p99, x_sleeping.median, x_sleeping.low,
                         x_sleeping.high, x_polling.median, x_polling.low, x_polling.high, client_cpu, peer_cpu,
                         client.cpu_us, peer.cpu_us, client.voluntary, peer.voluntary, client.involuntary,
                         peer.involuntary);

            const std::string key = counter_names[which];
            state.counters[key + "_median_us"] = figures.median;
            state.counters[key + "_p99_us"] = figures.p99;
            if (is_floor(which))
                continue;
            state.counters[key + "_x_sleeping"] = x_sleeping.median;
            state.counters[key + "_x_polling"] = x_polling.median;
            state.counters[key + "_cpu_us_client"] = client_cpu;
            state.counters[key + "_cpu_us_service"] = peer_cpu;
            if (polling_cpu > 0)
                state.counters[key + "_cpu_x_polling"] = block_cpu_median(which) / polling_cpu;
        }
    }

private:
    bool round_trip(std::size_t which)
    {
        bench_endpoints& ends = endpoints();
        if (is_floor(which)) {
            ends.baseline->round_trip(kind_of(which));
            return true;
        }
        return !ends.connection->call(0, which == executor_call ? "empty" : "empty_inline", {}, result_, 0);
    }

    process_usage per_round_trip(std::size_t which, process_usage case_totals::*side) const
    {
        const case_totals& totals = totals_[which];
        if (totals.counted <= 0)
            return {};
        const process_usage& sum = totals.*side;
        return {sum.cpu_us / totals.counted, sum.voluntary / totals.counted, sum.involuntary / totals.counted};
    }

    /// The median over blocks of both processes' CPU time per round trip.
    double block_cpu_median(std::size_t which) const
    {
        const case_totals& totals = totals_[which];
        std::vector<double> both;
        for (std::size_t block = 0; block < totals.client_block_cpu_us.size(); ++block)
            both.push_back(totals.client_block_cpu_us[block] + totals.peer_block_cpu_us[block]);
        return orv_bench::quantiles_of(both).median;
    }

    std::array<case_totals, case_count> totals_;
    orv_bench::interleaved_samples block_medians_;
    std::vector<double> block_;
    std::vector<std::byte> result_;
    std::size_t rounds_ = 0;
};

void interleaved_round_trips(benchmark::State& state)
{
    if (!endpoints().connection || endpoints().baseline == nullptr || !endpoints().baseline->started()) {
        state.SkipWithError("no service or no baseline child");
        return;
    }
    const std::string load_before = load_average();
    interleaved_run run;
    std::size_t round = 0;
    for (auto _ : state) {
        double timed_seconds = 0;
        for (std::size_t step = 0; step < case_count; ++step) {
            if (!run.run_block(orv_bench::case_in_turn(round, step, case_count), timed_seconds)) {
                state.SkipWithError("call failed");
                return;
            }
        }
        state.SetIterationTime(timed_seconds);
        ++round;
    }
    run.report(state, load_before);
}
BENCHMARK(interleaved_round_trips)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

/// One case alone, block after block, with the same figures (no ratios): for
/// a profiler, which then sees nothing else. Its figures compare with
/// nothing measured at another time.
void one_case_round_trips(benchmark::State& state)
{
    if (!endpoints().connection || endpoints().baseline == nullptr || !endpoints().baseline->started()) {
        state.SkipWithError("no service or no baseline child");
        return;
    }
    const auto which = static_cast<std::size_t>(state.range(0));
    state.SetLabel(case_names[which]);
    const std::string load_before = load_average();
    interleaved_run run;
    for (auto _ : state) {
        double timed_seconds = 0;
        if (!run.run_block(which, timed_seconds)) {
            state.SkipWithError("call failed");
            return;
        }
        state.SetIterationTime(timed_seconds);
    }
    run.report(state, load_before);
}
BENCHMARK(one_case_round_trips)
    ->DenseRange(0, case_count - 1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);

} // namespace
} // namespace rpc_bench

// Calls between two processes over the real endpoints: the service runs in
// a child forked before anything else starts, this process is the client.
// Reports the round trip of an empty call (median and 99th percentile in
// microseconds, and the share of calls over 1 ms), once run by an executor
// and once on the service's receive thread, and the throughput of a 1 MiB
// result (and of results either side of the size from which results go as
// memory files, and of 256 KiB) and of 1 MiB of parameters (and of parameters
// either side of that size), next to baselines measured in the same run between this
// process and a second child: a bare futex ping-pong in shared memory where
// each side sleeps until the other wakes it (the floor of any call: two
// wake-ups), the same ping-pong through the channel's wake words (which poll
// briefly before they sleep, so on a quiet machine it never sleeps), and
// 1 MiB copied through sixteen 4 KiB shared slots. Round trips also report,
// per call and for each of the two processes, the CPU time of all its
// threads and their context switches (voluntary and involuntary), read from
// /proc; the empty calls report their median and p99 as multiples of the
// sleeping floor's.
#include "gds_helper/log/log.h"
#include "gds_helper/uuid.h"
#include "ipc_rpc/client/client_instance.h"
#include "ipc_rpc/impl/rpc_packet.h"
#include "ipc_rpc/linux/futex_wake.h"
#include "ipc_rpc/rpc_call_context.h"
#include "ipc_rpc/rpc_codec.h"
#include "ipc_rpc/rpc_function_registrar.h"
#include "ipc_rpc/server/service.h"
#include "ipc_rpc/service_id.h"

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <signal.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace {

constexpr uint64_t large_result_size = uint64_t{1} << 20;

std::shared_ptr<ipc_rpc::rpc_connection_client> connection;

using ipc_rpc::impl::futex_wake;
using ipc_rpc::impl::wake_word;

/// What the baseline child and this process share.
struct baseline_area {
    wake_word request;   // bumped by this process: the command in `command`
    wake_word answer;    // bumped by the child: the ping's pong
    wake_word filled;    // slots the child has filled (its sequence counts them)
    wake_word taken;     // slots this process has copied out
    std::atomic<uint32_t> command{0};
    // The sleeping ping-pong: bare futex words, each on its own cache line.
    alignas(64) uint32_t sleeping_ping = 0; // bumped by this process
    alignas(64) uint32_t sleeping_pong = 0; // set to the ping's value by the child
    alignas(64) std::atomic<bool> sleeping_end{false};
    alignas(4096) std::byte slots[16][4096];
};

enum baseline_command : uint32_t { command_ping = 1, command_copy = 2, command_quit = 3, command_sleeping_session = 4 };

/// Round-trip figures of the sleeping floor, for the ratios of the calls.
struct floor_figures {
    double median_us = 0;
    double p99_us = 0;
};
floor_figures sleeping_floor;

baseline_area* baseline = nullptr;
pid_t baseline_pid = 0;
pid_t service_pid = 0;

/// CPU time and context switches of every thread a process has now.
struct process_usage {
    double cpu_ns = 0;
    double switches = 0;
};

process_usage usage_of(pid_t pid)
{
    process_usage usage;
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        double on_cpu = 0;
        if (schedstat >> on_cpu)
            usage.cpu_ns += on_cpu;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:"))
                usage.switches += std::stod(line.substr(line.find(':') + 1));
        }
    }
    return usage;
}

/// Times `round_trip` once per iteration and reports the latency figures and,
/// per round trip, what this process and `peer` spent. Returns the median and
/// p99 (zero when nothing was measured).
template <class RoundTrip>
floor_figures measure_round_trips(benchmark::State& state, pid_t peer, RoundTrip&& round_trip)
{
    std::vector<double> microseconds;
    microseconds.reserve(1 << 20);
    const process_usage own_before = usage_of(::getpid());
    const process_usage peer_before = usage_of(peer);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!round_trip()) {
            state.SkipWithError("call failed");
            break;
        }
        microseconds.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    const process_usage own_after = usage_of(::getpid());
    const process_usage peer_after = usage_of(peer);
    if (microseconds.empty())
        return {};
    const auto calls = static_cast<double>(microseconds.size());
    std::sort(microseconds.begin(), microseconds.end());
    state.counters["median_us"] = microseconds[microseconds.size() / 2];
    state.counters["p99_us"] = microseconds[std::min(microseconds.size() - 1, microseconds.size() * 99 / 100)];
    const auto slow = std::distance(std::upper_bound(microseconds.begin(), microseconds.end(), 1000.0),
                                    microseconds.end());
    state.counters["over_1ms_pct"] = 100.0 * static_cast<double>(slow) / calls;
    state.counters["cpu_us_own"] = (own_after.cpu_ns - own_before.cpu_ns) / 1000.0 / calls;
    state.counters["cpu_us_peer"] = (peer_after.cpu_ns - peer_before.cpu_ns) / 1000.0 / calls;
    state.counters["switches_own"] = (own_after.switches - own_before.switches) / calls;
    state.counters["switches_peer"] = (peer_after.switches - peer_before.switches) / calls;
    return {state.counters["median_us"], state.counters["p99_us"]};
}

/// Reports a call's figures as multiples of the sleeping floor's.
void report_against_floor(benchmark::State& state, const floor_figures& call)
{
    if (sleeping_floor.median_us <= 0 || sleeping_floor.p99_us <= 0 || call.median_us <= 0)
        return; // the floor did not run (a filter left it out)
    state.counters["median_x_floor"] = call.median_us / sleeping_floor.median_us;
    state.counters["p99_x_floor"] = call.p99_us / sleeping_floor.p99_us;
}

long bare_futex(uint32_t* word, int operation, uint32_t value, const timespec* timeout)
{
    return ::syscall(SYS_futex, word, operation, value, timeout, nullptr, 0);
}

uint32_t load_bare(uint32_t& word)
{
    return std::atomic_ref<uint32_t>(word).load(std::memory_order_acquire);
}

/// Stores `value` and wakes the peer, with no check whether it sleeps.
void store_and_wake(uint32_t& word, uint32_t value)
{
    std::atomic_ref<uint32_t>(word).store(value, std::memory_order_release);
    (void)bare_futex(&word, FUTEX_WAKE, INT_MAX, nullptr);
}

/// Sleeps until `word` is no longer `seen`, without polling first.
uint32_t sleep_while(uint32_t& word, uint32_t seen)
{
    const timespec slice{1, 0};
    while (load_bare(word) == seen)
        (void)bare_futex(&word, FUTEX_WAIT, seen, &slice);
    return load_bare(word);
}

uint32_t load(const wake_word& word)
{
    return std::atomic_ref<const uint32_t>(word.sequence).load(std::memory_order_acquire);
}

/// Waits until `word` has moved past `seen` (no spin, no time limit).
uint32_t wait_past(wake_word& word, uint32_t seen)
{
    while (load(word) == seen)
        futex_wake::wait(word, std::chrono::seconds(1), [&] { return load(word) != seen; });
    return load(word);
}

/// The baseline child: answers pings and produces 1 MiB blocks on request.
[[noreturn]] void baseline_child()
{
    std::vector<std::byte> source(large_result_size, std::byte{0x5a});
    uint32_t seen = 0;
    for (;;) {
        seen = wait_past(baseline->request, seen);
        const uint32_t command = baseline->command.load(std::memory_order_acquire);
        if (command == command_quit)
            std::_Exit(0);
        if (command == command_ping) {
            futex_wake::post(baseline->answer);
            continue;
        }
        if (command == command_sleeping_session) {
            uint32_t last = load_bare(baseline->sleeping_ping);
            futex_wake::post(baseline->answer); // ready: pings may come
            for (;;) {
                last = sleep_while(baseline->sleeping_ping, last);
                if (baseline->sleeping_end.load(std::memory_order_acquire))
                    break;
                store_and_wake(baseline->sleeping_pong, last);
            }
            baseline->sleeping_end.store(false, std::memory_order_release);
            continue;
        }
        const uint32_t base = load(baseline->filled);
        for (std::size_t slot = 0; slot < large_result_size / 4096; ++slot) {
            // Room for the next slot: at most 16 ahead of the reader.
            const uint32_t filled = base + static_cast<uint32_t>(slot);
            while (filled - load(baseline->taken) >= 16)
                futex_wake::wait(baseline->taken, std::chrono::seconds(1),
                                 [&] { return filled - load(baseline->taken) < 16; });
            std::memcpy(baseline->slots[slot % 16], source.data() + slot * 4096, 4096);
            futex_wake::post(baseline->filled);
        }
    }
}

void send_baseline_command(uint32_t command)
{
    baseline->command.store(command, std::memory_order_release);
    futex_wake::post(baseline->request);
}

/// The floor: each side sleeps in the kernel until the other wakes it, so a
/// round trip is two wake-ups, as a call's is at best.
void floor_futex_ping_pong_sleeping(benchmark::State& state)
{
    const uint32_t ready = load(baseline->answer);
    send_baseline_command(command_sleeping_session);
    wait_past(baseline->answer, ready);
    uint32_t counter = load_bare(baseline->sleeping_ping);
    sleeping_floor = measure_round_trips(state, baseline_pid, [&] {
        uint32_t pong = load_bare(baseline->sleeping_pong);
        store_and_wake(baseline->sleeping_ping, ++counter);
        while (pong != counter)
            pong = sleep_while(baseline->sleeping_pong, pong);
        return true;
    });
    baseline->sleeping_end.store(true, std::memory_order_release);
    store_and_wake(baseline->sleeping_ping, ++counter);
}
BENCHMARK(floor_futex_ping_pong_sleeping)->UseRealTime();

/// The same ping-pong through the channel's wake words, which poll briefly
/// before sleeping: on a quiet machine neither side ever sleeps.
void floor_futex_ping_pong_spinning(benchmark::State& state)
{
    measure_round_trips(state, baseline_pid, [] {
        const uint32_t seen = load(baseline->answer);
        send_baseline_command(command_ping);
        wait_past(baseline->answer, seen);
        return true;
    });
}
BENCHMARK(floor_futex_ping_pong_spinning)->UseRealTime();

void baseline_1mib_through_16_slots(benchmark::State& state)
{
    std::vector<std::byte> destination(large_result_size);
    for (auto _ : state) {
        // Counters start from where the last block left them.
        const uint32_t first = load(baseline->taken);
        send_baseline_command(command_copy);
        for (std::size_t slot = 0; slot < large_result_size / 4096; ++slot) {
            const uint32_t wanted = first + static_cast<uint32_t>(slot);
            while (load(baseline->filled) == wanted)
                futex_wake::wait(baseline->filled, std::chrono::seconds(1),
                                 [&] { return load(baseline->filled) != wanted; });
            std::memcpy(destination.data() + slot * 4096, baseline->slots[slot % 16], 4096);
            futex_wake::post(baseline->taken);
        }
        benchmark::DoNotOptimize(destination.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * large_result_size));
}
BENCHMARK(baseline_1mib_through_16_slots)->UseRealTime();

/// The child: a server with the two benchmark functions, until its pipe closes.
[[noreturn]] void serve(const ipc_rpc::service_id& id, int ready_fd, int stop_fd)
{
    ipc_rpc::rpc_function_registrar registrar;
    registrar.add_function("empty", [](ipc_rpc::rpc_call_context&) { return ipc_rpc::status::success; });
    registrar.add_function(
        "empty_inline", [](ipc_rpc::rpc_call_context&) { return ipc_rpc::status::success; },
        ipc_rpc::call_site::receive_thread);
    registrar.add_function("take_params", [](ipc_rpc::rpc_call_context& context) {
        std::span<const std::byte> block;
        return context.params.read_bytes(context.params.remaining(), block) ? ipc_rpc::status::success
                                                                             : ipc_rpc::status::bad_parameter;
    });
    registrar.add_function("result_block", [](ipc_rpc::rpc_call_context& context) {
        uint64_t size = 0;
        if (!ipc_rpc::decode(context.params, size) || size > large_result_size)
            return ipc_rpc::status::bad_parameter;
        context.output.assign(size, std::byte{0x5a});
        return ipc_rpc::status::success;
    });
    {
        ipc_rpc::server::service server;
        const char state = server.start(id, registrar) ? 'e' : 'r';
        (void)::write(ready_fd, &state, 1);
        char ignored = 0;
        while (::read(stop_fd, &ignored, 1) > 0) {
        }
    }
    std::_Exit(0);
}

/// An empty call to a function run by an executor thread.
void empty_call_round_trip(benchmark::State& state)
{
    std::vector<std::byte> result;
    report_against_floor(state, measure_round_trips(state, service_pid, [&] {
                             return !connection->call(0, "empty", {}, result, 0);
                         }));
}
BENCHMARK(empty_call_round_trip)->UseRealTime();

/// An empty call to a function that answers from memory on the receive thread.
void empty_inline_call_round_trip(benchmark::State& state)
{
    std::vector<std::byte> result;
    report_against_floor(state, measure_round_trips(state, service_pid, [&] {
                             return !connection->call(0, "empty_inline", {}, result, 0);
                         }));
}
BENCHMARK(empty_inline_call_round_trip)->UseRealTime();

/// Calls whose result is `size` bytes, each into the same vector.
void result_throughput(benchmark::State& state, uint64_t size)
{
    std::vector<std::byte> params;
    ipc_rpc::encode(params, size);
    std::vector<std::byte> result;
    for (auto _ : state) {
        if (connection->call(0, "result_block", params, result, 0) || result.size() != size) {
            state.SkipWithError("call failed");
            break;
        }
        benchmark::DoNotOptimize(result.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

/// The largest result that travels as slot packets, and (next) the smallest
/// that travels as a memory file: where the two ways meet.
void result_below_file_size_throughput(benchmark::State& state)
{
    result_throughput(state, ipc_rpc::impl::min_file_result_size - 1);
}
BENCHMARK(result_below_file_size_throughput)->UseRealTime();

void result_at_file_size_throughput(benchmark::State& state)
{
    result_throughput(state, ipc_rpc::impl::min_file_result_size);
}
BENCHMARK(result_at_file_size_throughput)->UseRealTime();

/// A result a quarter of the way from the smallest file to 1 MiB.
void result_256kib_throughput(benchmark::State& state)
{
    result_throughput(state, uint64_t{256} << 10);
}
BENCHMARK(result_256kib_throughput)->UseRealTime();

void result_1mib_throughput(benchmark::State& state)
{
    result_throughput(state, large_result_size);
}
BENCHMARK(result_1mib_throughput)->UseRealTime();

/// Calls that carry `size` bytes of parameters and return nothing.
void parameter_throughput(benchmark::State& state, std::size_t size)
{
    const std::vector<std::byte> params(size, std::byte{0x5a});
    std::vector<std::byte> result;
    for (auto _ : state) {
        if (connection->call(0, "take_params", params, result, 0)) {
            state.SkipWithError("call failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

/// The largest parameter block that travels as slot packets, and (next) the
/// smallest that travels as a memory file.
void parameters_below_file_size_throughput(benchmark::State& state)
{
    parameter_throughput(state, ipc_rpc::impl::min_file_result_size - 1);
}
BENCHMARK(parameters_below_file_size_throughput)->UseRealTime();

void parameters_at_file_size_throughput(benchmark::State& state)
{
    parameter_throughput(state, ipc_rpc::impl::min_file_result_size);
}
BENCHMARK(parameters_at_file_size_throughput)->UseRealTime();

void parameters_1mib_throughput(benchmark::State& state)
{
    parameter_throughput(state, large_result_size);
}
BENCHMARK(parameters_1mib_throughput)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    spdlog::set_level(spdlog::level::warn);
    std::string folder = (std::filesystem::temp_directory_path() / "orv-rpc-bench-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr)
        return 1;
    const ipc_rpc::service_id id{folder + "/service.socket", "orv-bench-" + gds_helper::generate_uuid_string().substr(0, 8)};

    void* shared = ::mmap(nullptr, sizeof(baseline_area), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED)
        return 1;
    baseline = new (shared) baseline_area{};
    baseline_pid = ::fork();
    if (baseline_pid == 0)
        baseline_child();

    int ready[2];
    int stop[2];
    if (::pipe(ready) != 0 || ::pipe(stop) != 0)
        return 1;
    // Forked while this process has no thread besides the main one.
    const pid_t child = ::fork();
    service_pid = child;
    if (child == 0) {
        ::close(ready[0]);
        ::close(stop[1]);
        serve(id, ready[1], stop[0]);
    }
    ::close(ready[1]);
    ::close(stop[0]);

    int exit_code = 1;
    char state = 0;
    if (::read(ready[0], &state, 1) == 1 && state == 'r') {
        ipc_rpc::rpc_function_registrar none;
        ipc_rpc::client::client_instance client;
        auto connected = client.connect("rpc_endpoint_bench", id, none.tables(), nullptr, nullptr);
        if (connected) {
            connection = *connected;
            benchmark::Initialize(&argc, argv);
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
            connection.reset();
            exit_code = 0;
        }
    }
    ::close(stop[1]);
    send_baseline_command(command_quit);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::waitpid(baseline_pid, &status, 0);
    std::filesystem::remove_all(folder);
    return exit_code;
}

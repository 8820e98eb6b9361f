// Calls between two processes over the real endpoints: the service runs in
// a child forked before anything else starts, this process is the client,
// and a second child answers the baselines (baseline_peer.h). The round
// trip of an empty call against its floors is interleaved_round_trips.cpp.
// Here: the throughput of a 1 MiB result (and of results either side of the
// size from which results go as memory files, and of 256 KiB) and of 1 MiB
// of parameters (and of parameters either side of that size), next to 1 MiB
// copied through sixteen 4 KiB shared slots by the baseline child.
#include "bench_endpoints.h"

#include "gds_helper/uuid.h"
#include "ipc_rpc/client/client_instance.h"
#include "ipc_rpc/impl/rpc_packet.h"
#include "ipc_rpc/rpc_call_context.h"
#include "ipc_rpc/rpc_codec.h"
#include "ipc_rpc/rpc_function_registrar.h"
#include "ipc_rpc/server/service.h"
#include "ipc_rpc/service_id.h"

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace rpc_bench {

bench_endpoints& endpoints()
{
    static bench_endpoints shared;
    return shared;
}

namespace {

void baseline_1mib_through_16_slots(benchmark::State& state)
{
    std::vector<std::byte> destination;
    for (auto _ : state) {
        endpoints().baseline->copy_block(destination);
        benchmark::DoNotOptimize(destination.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * baseline_peer::block_size));
}
BENCHMARK(baseline_1mib_through_16_slots)->UseRealTime();

/// The child: a server with the benchmark functions, until its pipe closes.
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

/// Calls whose result is `size` bytes, each into the same vector.
void result_throughput(benchmark::State& state, uint64_t size)
{
    std::vector<std::byte> params;
    ipc_rpc::encode(params, size);
    std::vector<std::byte> result;
    for (auto _ : state) {
        if (endpoints().connection->call(0, "result_block", params, result, 0) || result.size() != size) {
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
        if (endpoints().connection->call(0, "take_params", params, result, 0)) {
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
} // namespace rpc_bench

int main(int argc, char** argv)
{
    spdlog::set_level(spdlog::level::warn);
    std::string folder = (std::filesystem::temp_directory_path() / "orv-rpc-bench-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr)
        return 1;
    const ipc_rpc::service_id id{folder + "/service.socket", "orv-bench-" + gds_helper::generate_uuid_string().substr(0, 8)};

    // Both children are forked while this process has no thread besides the main one.
    std::optional<rpc_bench::baseline_peer> baseline(std::in_place);
    if (!baseline->started())
        return 1;
    int ready[2];
    int stop[2];
    if (::pipe(ready) != 0 || ::pipe(stop) != 0)
        return 1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        ::close(stop[1]);
        rpc_bench::serve(id, ready[1], stop[0]);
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
            rpc_bench::endpoints() = {*connected, child, &*baseline};
            benchmark::Initialize(&argc, argv);
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
            rpc_bench::endpoints().connection.reset();
            exit_code = 0;
        }
    }
    ::close(stop[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    baseline.reset();
    std::filesystem::remove_all(folder);
    return exit_code;
}

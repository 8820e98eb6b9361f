// Calls between two processes over the real endpoints: the service runs in
// a child forked before anything else starts, this process is the client.
// Reports the round trip of an empty call (median and 99th percentile, in
// microseconds) and the throughput of a 1 MiB result.
#include "gds_helper/log/log.h"
#include "gds_helper/uuid.h"
#include "ipc_rpc/client/client_instance.h"
#include "ipc_rpc/rpc_call_context.h"
#include "ipc_rpc/rpc_codec.h"
#include "ipc_rpc/rpc_function_registrar.h"
#include "ipc_rpc/server/service.h"
#include "ipc_rpc/service_id.h"

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint64_t large_result_size = uint64_t{1} << 20;

std::shared_ptr<ipc_rpc::rpc_connection_client> connection;

/// The child: a server with the two benchmark functions, until its pipe closes.
[[noreturn]] void serve(const ipc_rpc::service_id& id, int ready_fd, int stop_fd)
{
    ipc_rpc::rpc_function_registrar registrar;
    registrar.add_function("empty", [](ipc_rpc::rpc_call_context&) { return ipc_rpc::status::success; });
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

void empty_call_round_trip(benchmark::State& state)
{
    std::vector<double> microseconds;
    microseconds.reserve(1 << 20);
    std::vector<std::byte> result;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (connection->call(0, "empty", {}, result, 0)) {
            state.SkipWithError("call failed");
            break;
        }
        microseconds.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    if (microseconds.empty())
        return;
    std::sort(microseconds.begin(), microseconds.end());
    state.counters["median_us"] = microseconds[microseconds.size() / 2];
    state.counters["p99_us"] = microseconds[std::min(microseconds.size() - 1, microseconds.size() * 99 / 100)];
}
BENCHMARK(empty_call_round_trip)->UseRealTime();

void result_1mib_throughput(benchmark::State& state)
{
    std::vector<std::byte> params;
    ipc_rpc::encode(params, large_result_size);
    std::vector<std::byte> result;
    for (auto _ : state) {
        if (connection->call(0, "result_block", params, result, 0) || result.size() != large_result_size) {
            state.SkipWithError("call failed");
            break;
        }
        benchmark::DoNotOptimize(result.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * large_result_size));
}
BENCHMARK(result_1mib_throughput)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    spdlog::set_level(spdlog::level::warn);
    std::string folder = (std::filesystem::temp_directory_path() / "orv-rpc-bench-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr)
        return 1;
    const ipc_rpc::service_id id{folder + "/service.socket", "orv-bench-" + gds_helper::generate_uuid_string().substr(0, 8)};

    int ready[2];
    int stop[2];
    if (::pipe(ready) != 0 || ::pipe(stop) != 0)
        return 1;
    // Forked while this process has no thread besides the main one.
    const pid_t child = ::fork();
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
    int status = 0;
    ::waitpid(child, &status, 0);
    std::filesystem::remove_all(folder);
    return exit_code;
}

// How many transfers a user's 4-byte register read waits for while other
// users read 64 KiB of the same camera in a loop (each with several reads
// under way), and how long it takes: the control channel's turns against the
// in-memory device, each transfer held for a fixed time (as a camera's
// answer takes), so that the order of turns shows without USB or emulation.
// "waited" counts the other users' transfers that started between the
// read's ask and its own (the one under way at the ask not counted).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>
#include <vector>

#include "gencp_fake/fake_gencp_channel.h"
#include "interleaved_pairs.h"
#include "ipc_rpc/current_caller.h"

namespace {

using u3vdrv::mem_access_flags;
constexpr std::uint64_t register_address = 0x10;
constexpr std::chrono::microseconds transfer_time{300};

// Arguments: other users, reads under way per other user.
void register_read_among_users(benchmark::State& state)
{
    const auto users = static_cast<uid_t>(state.range(0));
    const auto reads_per_user = static_cast<int>(state.range(1));
    gencp_fake::fake_gencp_channel channel(128 * 1024);
    channel.keep_requests = false;
    if (channel.set_transfer_limits(1024, 1024, 1000)) {
        state.SkipWithError("limits refused");
        return;
    }
    std::atomic<std::uint64_t> transfers{0};
    std::atomic<std::uint64_t> register_transfer_at{0};
    channel.hook = [&](const gencp_fake::request& req, std::vector<std::uint8_t> normal) {
        // Inside the turn: one transfer at a time.
        const std::uint64_t this_one = transfers.fetch_add(1);
        if (req.address == register_address)
            register_transfer_at = this_one;
        std::this_thread::sleep_for(transfer_time);
        return std::vector<std::vector<std::uint8_t>>{std::move(normal)};
    };
    std::vector<std::jthread> others;
    for (uid_t user = 0; user < users; ++user)
        for (int each = 0; each < reads_per_user; ++each)
            others.emplace_back([&, user](std::stop_token stop) {
                const ipc_rpc::impl::current_caller_scope call("other", 65534 - user);
                std::vector<std::uint8_t> out(64 * 1024);
                while (!stop.stop_requested())
                    (void)channel.read_mem(0x1000, out, mem_access_flags::none, 0);
            });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const ipc_rpc::impl::current_caller_scope call("measured", 65532);
    std::vector<std::uint8_t> four(4);
    std::vector<double> waited;
    std::vector<double> took_us;
    for (auto _ : state) {
        const std::uint64_t asked_at = transfers.load();
        const auto started = std::chrono::steady_clock::now();
        const auto read = channel.read_mem(register_address, four, mem_access_flags::none, 0);
        const auto ended = std::chrono::steady_clock::now();
        if (!read) {
            state.SkipWithError("read failed");
            break;
        }
        waited.push_back(static_cast<double>(register_transfer_at.load() - asked_at));
        took_us.push_back(std::chrono::duration<double, std::micro>(ended - started).count());
        // A client's next call comes after its reply: other transfers go meanwhile.
        std::this_thread::sleep_for(transfer_time);
    }
    for (std::jthread& other : others)
        other.request_stop();
    others.clear();
    state.counters["waited_p50"] = orv_bench::quantile(waited, 0.5);
    state.counters["waited_p99"] = orv_bench::quantile(waited, 0.99);
    state.counters["waited_max"] = orv_bench::quantile(waited, 1.0);
    state.counters["took_p50_us"] = orv_bench::quantile(took_us, 0.5);
    state.counters["took_p99_us"] = orv_bench::quantile(took_us, 0.99);
}
BENCHMARK(register_read_among_users)
    ->ArgNames({"users", "reads_each"})
    ->Args({1, 4})
    ->Args({2, 4})
    ->Iterations(2000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace

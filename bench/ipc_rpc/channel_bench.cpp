// Cost of one packet through a shared-memory channel, and of a block split
// into packets and joined again, both ends in one thread.
#include "ipc_rpc/impl/block_assembler.h"
#include "ipc_rpc/impl/block_splitter.h"
#include "ipc_rpc/impl/packet_reader.h"
#include "ipc_rpc/linux/shm_channel.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <optional>
#include <vector>

namespace {

using namespace ipc_rpc::impl;

// Drives a shared-memory channel from a single thread that plays sender and receiver in turn. One
// benchmark pushes a raw payload and pops it again; the other sends a block through this adapter,
// which lets the splitter write into the channel's slots, and then pops packets until the
// assembler has the whole block. As nothing is popped until the splitter returns, the channel must
// take all packets of a block at once. The adapter only borrows the channel, which has to outlive
// it.
class channel_sender final : public channel_interface {
public:
    explicit channel_sender(shm_channel& channel) : channel_(channel) {}
    std::span<std::byte> acquire_send_buffer() override { return channel_.acquire_send_slot(); }
    bool send_packet(std::span<std::byte> slot) override { return channel_.push_packet(slot); }
    std::string_view peer_id() const override { return "bench"; }

private:
    shm_channel& channel_;
};

void packet_round_trip(benchmark::State& state)
{
    shm_channel channel(shared_memory_impl::create_anonymous());
    const std::vector<std::byte> payload(static_cast<std::size_t>(state.range(0)), std::byte{0x5a});
    for (auto _ : state) {
        std::span<std::byte> slot = channel.acquire_send_slot();
        std::memcpy(slot.data(), payload.data(), payload.size());
        channel.push_packet(slot);
        auto popped = channel.pop();
        benchmark::DoNotOptimize(popped.packet_slot[0]);
        channel.release_slot(popped.packet_slot);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(packet_round_trip)->Arg(64)->Arg(4096);

void result_block_split_and_join(benchmark::State& state)
{
    shm_channel channel(shared_memory_impl::create_anonymous());
    channel_sender sender(channel);
    const std::vector<std::byte> block(static_cast<std::size_t>(state.range(0)), std::byte{0x33});
    for (auto _ : state) {
        send_ret_block(sender, 1, block);
        // Stays empty until the start packet, type 6, supplies the total size and first chunk.
        // That packet must therefore arrive first, since the step branch dereferences joined.
        std::optional<block_assembler> joined;
        do {
            auto popped = channel.pop();
            auto packet = read_packet(popped.packet_slot);
            if (packet->header.type() == 6) {
                auto start = read_ret_start(packet->bytes);
                joined.emplace(*block_assembler::start(start->total, start->chunk, max_result_block_size));
            } else {
                auto step = read_step(packet->bytes);
                joined->add_step(step->offset, step->chunk);
            }
            // The packet was read from this slot, so it is released only after the assembler has
            // been given the chunk.
            channel.release_slot(popped.packet_slot);
        } while (!joined->complete());
        benchmark::DoNotOptimize(joined->take_block());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(result_block_split_and_join)->Arg(4072)->Arg(32 * 1024);

} // namespace

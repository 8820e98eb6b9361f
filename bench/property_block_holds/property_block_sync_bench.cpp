// BM_property_block_sync: what one exchange of all of a camera's property blocks costs (the work of every
// software-register access of the camera) while one writer and `readers`
// read-only objects hold the camera: "ours", the read-only holds of one user
// (as one attacking user's objects), which share that user's block, against
// "base", the same holds each with a block of its own (a reader whose user is
// not known, and what every reader had before), call by call in one run.
// One case alone: --benchmark_filter=BM_property_block_access (or _sync).
#include "interleaved.h"

#include "gds_service/device_property_block.h"
#include "gds_service/property_block_holds.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace {

using gds_service::device_property_block;
using gds_service::device_property_fields;
using gds_service::property_block_hold;
using gds_service::property_block_holds;

/// A camera's block, its holds, one writer and `readers` read-only holds.
struct held_camera {
    held_camera(int readers, std::optional<uid_t> reader_uid)
    {
        auto made = device_property_block::create("orv-gentl-u3v", "bench-camera");
        if (!made)
            std::abort();
        camera = std::move(*made);
        holds = std::make_unique<property_block_holds>(*camera);
        writer = open(true, std::nullopt);
        for (int i = 0; i < readers; ++i)
            held.push_back(open(false, reader_uid));
    }
    ~held_camera()
    {
        held.clear();
        writer.reset();
    }
    std::unique_ptr<property_block_hold> open(bool writes, std::optional<uid_t> reader_uid)
    {
        auto hold = holds->open(writes, reader_uid);
        if (!hold)
            std::abort();
        return std::move(*hold);
    }
    // A software value written by the writer, as a feature write would.
    void exchange()
    {
        writer->fields().gamma = writer->fields().gamma == 1.0F ? 2.0F : 1.0F;
        holds->sync();
    }

    std::unique_ptr<device_property_block> camera;
    std::unique_ptr<property_block_holds> holds;
    std::unique_ptr<property_block_hold> writer;
    std::vector<std::unique_ptr<property_block_hold>> held;
};

void raise_descriptor_limit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        (void)::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

void BM_property_block_sync(benchmark::State& state)
{
    raise_descriptor_limit();
    const auto readers = static_cast<int>(state.range(0));
    held_camera shared(readers, uid_t{1000});
    held_camera own(readers, std::nullopt);
    state.counters["blocks_ours"] = static_cast<double>(shared.holds->blocks());
    state.counters["blocks_base"] = static_cast<double>(own.holds->blocks());
    orv_bench::run_interleaved(state, [&] { shared.exchange(); }, [&] { own.exchange(); });
}

BENCHMARK(BM_property_block_sync)->Arg(0)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// One client's software-register access while `writers` other write opens
// hold the camera, each changing a value now and then: "ours", the access
// exchanging its own block (and every block once the last such exchange is
// 20 ms old), against "base", the same access exchanging every block, as
// every access did before. Each camera has its own holds, so neither way
// meets the other's blocks.
void BM_property_block_access(benchmark::State& state)
{
    raise_descriptor_limit();
    const auto writers = static_cast<int>(state.range(0));
    struct written_camera {
        explicit written_camera(int count) : held(0, std::nullopt)
        {
            client = held.open(true, std::nullopt);
            for (int i = 0; i < count; ++i)
                others.push_back(held.open(true, std::nullopt));
        }
        void access(bool own_only)
        {
            // One of the other writers changes a value meanwhile.
            device_property_fields& changed = others[next++ % others.size()]->fields();
            changed.contrast = changed.contrast == 0 ? 1 : 0;
            if (own_only)
                held.holds->sync_with(client.get());
            else
                held.holds->sync();
        }
        held_camera held;
        std::unique_ptr<property_block_hold> client;
        std::vector<std::unique_ptr<property_block_hold>> others;
        std::size_t next = 0;
    };
    written_camera ours(writers);
    written_camera base(writers);
    state.counters["blocks"] = static_cast<double>(ours.held.holds->blocks());
    orv_bench::run_interleaved(state, [&] { ours.access(true); }, [&] { base.access(false); });
}

BENCHMARK(BM_property_block_access)->Arg(16)->Arg(256)->Arg(1600)->Unit(benchmark::kMicrosecond);

} // namespace

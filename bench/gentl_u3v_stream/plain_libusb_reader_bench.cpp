// The anchor for the producer's figures: the same emulated camera stream
// received by a plain libusb reader, with nothing of ours in the way. The
// reader programs the camera's stream registers over GenCP itself (the same
// leader, payload and trailer transfers as the producer asks for), keeps
// three frames of transfers in flight on its own event thread and resubmits
// each frame's transfers as soon as its trailer is back. Reported per
// payload transfer size: frames per second, GB/s, the reader's CPU seconds
// per GB (the cost of receiving the bytes at all) and the emulated camera's
// (every other thread of the process: the camera's frame clock and the
// emulation's ioctl worker). The emulation's cost is a fixed part per URB
// (umockdev's round trips between the processes for a submit and a reap,
// reported as CPU microseconds per transfer) plus a part per byte that
// should not depend on the transfer size: with small transfers the first
// dominates, from about 1 MiB the second.
//
// Runs before the GenTL benchmark of this program, on a camera of its own,
// and releases the camera when done.
#include "cpu_clock.h"
#include "emulated_bench_bus.h"

#include "usb_camera/camera.h"
#include "usb_camera/plain_gencp.h"
#include "usb_camera/u3v_protocol.h"

#include <benchmark/benchmark.h>

#include <libusb-1.0/libusb.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace u3v = usb_camera::u3v;

constexpr uint32_t frame_width = 2048;
constexpr size_t frames_in_flight = 3;
constexpr int slot_buffer_size = 1024;

/// One frame's transfers: leader, payload pieces, trailer, submitted in order.
struct frame_transfers {
    std::vector<uint8_t> leader = std::vector<uint8_t>(slot_buffer_size);
    std::vector<uint8_t> payload;
    std::vector<uint8_t> trailer = std::vector<uint8_t>(slot_buffer_size);
    std::vector<libusb_transfer*> transfers;
    size_t back = 0;
};

struct reader_state {
    libusb_context* context = nullptr;
    libusb_device_handle* handle = nullptr;
    std::vector<std::unique_ptr<frame_transfers>> frames;
    std::atomic<uint64_t> frames_received{0};
    std::atomic<uint64_t> bytes_received{0};
    std::atomic<bool> failed{false};
    std::atomic<bool> stopping{false};
    std::atomic<int> in_flight{0};
    // The benchmark's thread sleeps here until a frame is back, so that its
    // own waiting costs next to nothing of the reader's CPU.
    std::mutex progress_lock;
    std::condition_variable progress;

    void wake_waiter()
    {
        std::lock_guard lock(progress_lock);
        progress.notify_all();
    }
};

void LIBUSB_CALL on_transfer_done(libusb_transfer* transfer)
{
    auto* state = static_cast<reader_state*>(transfer->user_data);
    state->in_flight.fetch_sub(1);
    if (transfer->status != LIBUSB_TRANSFER_COMPLETED) {
        if (!state->stopping.load()) {
            state->failed.store(true);
            state->wake_waiter();
        }
        return;
    }
    for (auto& frame : state->frames) {
        if (std::ranges::find(frame->transfers, transfer) == frame->transfers.end())
            continue;
        if (++frame->back != frame->transfers.size())
            return;
        frame->back = 0;
        state->bytes_received.fetch_add(frame->payload.size());
        state->frames_received.fetch_add(1);
        state->wake_waiter();
        if (state->stopping.load())
            return;
        for (libusb_transfer* again : frame->transfers) {
            if (libusb_submit_transfer(again) != 0) {
                state->failed.store(true);
                state->wake_waiter();
                return;
            }
            state->in_flight.fetch_add(1);
        }
        return;
    }
}

bool program_stream(usb_camera::plain::gencp_client& gencp, uint32_t maximum_transfer)
{
    const uint64_t sirm = u3v::layout::sirm_base;
    const auto payload = gencp.read_u64(sirm + u3v::sirm::required_payload_size);
    if (!payload)
        return false;
    const uint64_t count = *payload > maximum_transfer ? *payload / maximum_transfer : 1;
    const uint64_t size = *payload > maximum_transfer ? maximum_transfer : *payload;
    const uint64_t final_size = *payload > maximum_transfer ? *payload % maximum_transfer : 0;
    return gencp.write_u32(sirm + u3v::sirm::si_control, 0) &&
           gencp.write_u32(sirm + u3v::sirm::payload_transfer_size, static_cast<uint32_t>(size)) &&
           gencp.write_u32(sirm + u3v::sirm::payload_transfer_count, static_cast<uint32_t>(count)) &&
           gencp.write_u32(sirm + u3v::sirm::payload_final_transfer1_size, static_cast<uint32_t>(final_size)) &&
           gencp.write_u32(sirm + u3v::sirm::payload_final_transfer2_size, 0) &&
           gencp.write_u32(sirm + u3v::sirm::maximum_leader_size, slot_buffer_size) &&
           gencp.write_u32(sirm + u3v::sirm::maximum_trailer_size, slot_buffer_size);
}

void plain_libusb_reader_2048_wide_mono8(benchmark::State& state)
{
    usb_camera::testbed* bus = bench_bus::emulated_bus_for(state);
    if (bus == nullptr)
        return;
    const auto maximum_transfer = static_cast<uint32_t>(state.range(0));
    const auto frame_height = static_cast<uint32_t>(state.range(1));
    usb_camera::camera_options options;
    options.serial_number = "BENCH-PLAIN-" + std::to_string(maximum_transfer) + "-" + std::to_string(frame_height);
    options.width = frame_width;
    options.height = frame_height;
    options.max_width = frame_width;
    options.max_height = std::max<uint32_t>(frame_height, 1536);
    options.frame_interval = 4ms;
    options.frame_buffer_count = 3;
    usb_camera::camera& camera = bus->add_camera(options);

    reader_state reader;
    if (libusb_init(&reader.context) != 0) {
        state.SkipWithError("libusb_init failed");
        return;
    }
    libusb_device* device = nullptr;
    for (int attempt = 0; attempt < 200 && device == nullptr; ++attempt) {
        device = usb_camera::plain::find_by_serial(reader.context, options.serial_number);
        if (device == nullptr)
            std::this_thread::sleep_for(10ms);
    }
    if (device == nullptr || libusb_open(device, &reader.handle) != 0 ||
        libusb_claim_interface(reader.handle, 0) != 0 || libusb_claim_interface(reader.handle, 2) != 0) {
        if (device != nullptr)
            libusb_unref_device(device);
        state.SkipWithError("camera not opened");
        return;
    }
    libusb_unref_device(device);
    usb_camera::plain::gencp_client gencp(reader.handle);
    if (!program_stream(gencp, maximum_transfer)) {
        state.SkipWithError("stream registers not written");
        return;
    }
    const uint64_t sirm = u3v::layout::sirm_base;
    const uint32_t count = gencp.read_u32(sirm + u3v::sirm::payload_transfer_count).value_or(0);
    const uint32_t size = gencp.read_u32(sirm + u3v::sirm::payload_transfer_size).value_or(0);
    const uint32_t final_size = gencp.read_u32(sirm + u3v::sirm::payload_final_transfer1_size).value_or(0);
    const size_t payload = size_t{frame_width} * frame_height;

    for (size_t f = 0; f < frames_in_flight; ++f) {
        auto frame = std::make_unique<frame_transfers>();
        frame->payload.resize(payload);
        auto add = [&](uint8_t* buffer, size_t length) {
            libusb_transfer* transfer = libusb_alloc_transfer(0);
            libusb_fill_bulk_transfer(transfer, reader.handle, u3v::stream_endpoint, buffer,
                                      static_cast<int>(length), &on_transfer_done, &reader, 0);
            frame->transfers.push_back(transfer);
        };
        add(frame->leader.data(), frame->leader.size());
        for (uint32_t i = 0; i < count; ++i)
            add(frame->payload.data() + size_t{i} * size, std::min<size_t>(size, payload - size_t{i} * size));
        if (final_size != 0)
            add(frame->payload.data() + size_t{count} * size, payload - size_t{count} * size);
        add(frame->trailer.data(), frame->trailer.size());
        reader.frames.push_back(std::move(frame));
    }

    std::atomic<bool> run_events{true};
    std::atomic<clockid_t> event_clock{0};
    std::jthread events([&] {
        clockid_t thread_clock{};
        pthread_getcpuclockid(pthread_self(), &thread_clock);
        event_clock.store(thread_clock);
        while (run_events.load()) {
            timeval tick{0, 100000};
            libusb_handle_events_timeout(reader.context, &tick);
        }
    });
    while (event_clock.load() == 0)
        std::this_thread::yield();
    for (auto& frame : reader.frames) {
        for (libusb_transfer* transfer : frame->transfers) {
            if (libusb_submit_transfer(transfer) == 0)
                reader.in_flight.fetch_add(1);
        }
    }
    (void)gencp.write_u32(sirm + u3v::sirm::si_control, 1);
    (void)gencp.write_u32(u3v::feature::acquisition_start, 1);

    auto wait_frames = [&](uint64_t target) {
        std::unique_lock lock(reader.progress_lock);
        const bool done = reader.progress.wait_for(lock, 10s, [&] {
            return reader.frames_received.load() >= target || reader.failed.load();
        });
        return done && !reader.failed.load();
    };
    bool ok = wait_frames(10);
    const uint64_t first = reader.frames_received.load();
    const uint64_t bytes_start = reader.bytes_received.load();
    const double reader_start = orv_bench::cpu_seconds(event_clock.load()) + orv_bench::cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    const double process_start = orv_bench::process_cpu_seconds();
    const auto wall_start = std::chrono::steady_clock::now();
    uint64_t frames = 0;
    for (auto _ : state) {
        if (!ok || !wait_frames(first + frames + 1)) {
            state.SkipWithError("stream stalled");
            ok = false;
            break;
        }
        ++frames;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    const double reader_cpu = orv_bench::cpu_seconds(event_clock.load()) + orv_bench::cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - reader_start;
    const double process_cpu = orv_bench::process_cpu_seconds() - process_start;
    const uint64_t bytes = reader.bytes_received.load() - bytes_start;
    const uint64_t received = reader.frames_received.load() - first;

    (void)gencp.write_u32(u3v::feature::acquisition_stop, 1);
    (void)gencp.write_u32(sirm + u3v::sirm::si_control, 0);
    reader.stopping.store(true);
    for (auto& frame : reader.frames) {
        for (libusb_transfer* transfer : frame->transfers)
            (void)libusb_cancel_transfer(transfer);
    }
    for (int i = 0; i < 2000 && reader.in_flight.load() > 0; ++i)
        std::this_thread::sleep_for(1ms);
    run_events.store(false);
    events.join();
    for (auto& frame : reader.frames) {
        for (libusb_transfer* transfer : frame->transfers)
            libusb_free_transfer(transfer);
    }
    libusb_release_interface(reader.handle, 2);
    libusb_release_interface(reader.handle, 0);
    libusb_close(reader.handle);
    libusb_exit(reader.context);
    bus->unplug(camera);

    if (ok && received > 0 && bytes > 0) {
        const double gigabytes = static_cast<double>(bytes) * 1e-9;
        state.counters["fps"] = static_cast<double>(received) / wall;
        state.counters["GB_per_s"] = gigabytes / wall;
        state.counters["reader_cpu_s_per_GB"] = reader_cpu / gigabytes;
        state.counters["emulator_cpu_s_per_GB"] = (process_cpu - reader_cpu) / gigabytes;
        const auto transfers_per_frame = static_cast<double>(reader.frames.front()->transfers.size());
        state.counters["transfers_per_frame"] = transfers_per_frame;
        state.counters["emulator_cpu_us_per_transfer"] =
            (process_cpu - reader_cpu) * 1e6 / (static_cast<double>(received) * transfers_per_frame);
    }
}

// 2048 x 1536 (3 MiB, the GenTL benchmark's frame) cut into transfers of 4
// KiB to 3 MiB, and 2048 x 16384 (32 MiB) in one transfer of 32 MiB.
BENCHMARK(plain_libusb_reader_2048_wide_mono8)
    ->ArgNames({"max_transfer", "height"})
    ->Args({4096, 1536})
    ->Args({65536, 1536})
    ->Args({1 << 20, 1536})
    ->Args({2 << 20, 1536})
    ->Args({(2 << 20) + 65536, 1536})
    ->Args({3 << 20, 1536})
    ->Args({32 << 20, 16384})
    ->Iterations(40)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

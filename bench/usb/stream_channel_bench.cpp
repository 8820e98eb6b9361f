// The producer's stream path end to end under the USB emulation: an emulated
// camera streams 2048 x 1536 Mono8 frames continuously, the stream channel
// keeps 3 frames pending and refills from inside every finished frame, as the
// data stream does. Reported: frames per second, the CPU time of the libusb
// event thread (where the producer's whole per-frame work runs) per GB
// received, the whole process's CPU per GB (it includes the emulated camera
// and the emulation's ioctl thread), and the heap allocations the event
// thread makes per frame after warm-up (operator new, counted).
//
// Run under the emulation's preload, as the USB tests are:
//   cmake/run_under_umockdev.sh build-bench/bench/usb/usb_stream_channel_bench
// The emulation moves about 0.4 to 0.9 GB/s: the figures bound the producer's
// cost per frame, not what a real camera on a real bus reaches.
#include <benchmark/benchmark.h>


#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "allocation_counter.h"
#include "cpu_clock.h"
#include "emulated_bench_bus.h"
#include "libusb_wrapper/context.h"
#include "libusb_wrapper/device.h"
#include "u3v_device/libusb_stream_channel.h"
#include "u3v_device/u3v_device_interface.h"
#include "usb_camera/plain_gencp.h"
#include "usb_camera/testbed.h"
#include "usb_camera/u3v_protocol.h"

namespace {

using namespace std::chrono_literals;
namespace u3v = usb_camera::u3v;
using u3vdrv::impl::stream_channel_buffer;

// Gives the stream channel its register access over the plain GenCP client on a raw libusb handle.
// The access flags and the last argument of both overrides are ignored.
class plain_registers final : public u3vdrv::u3v_device_interface {
public:
    explicit plain_registers(libusb_device_handle* handle) : client_(handle) {}
    std::string_view get_log_id() const override { return "|bench|"; }
    // No acknowledge and an acknowledge with a non-zero status both become io_error. The client
    // takes a 16-bit length, so a destination must not exceed 65535 bytes.
    std::expected<std::size_t, std::error_code> read_mem(std::uint64_t address, std::span<std::uint8_t> destination,
                                                         u3vdrv::mem_access_flags, std::int64_t) override
    {
        const auto ack = client_.read(address, static_cast<std::uint16_t>(destination.size()));
        if (!ack || ack->status != 0)
            return std::unexpected(std::make_error_code(std::errc::io_error));
        // Bounded by the shorter of the two, so an acknowledge longer than the destination cannot
        // write past its end.
        std::copy_n(ack->payload.begin(), std::min(destination.size(), ack->payload.size()), destination.begin());
        return destination.size();
    }
    std::expected<std::size_t, std::error_code> write_mem(std::uint64_t address, std::span<const std::uint8_t> data,
                                                          u3vdrv::mem_access_flags, std::int64_t) override
    {
        const auto ack = client_.write(address, data);
        if (!ack || ack->status != 0)
            return std::unexpected(std::make_error_code(std::errc::io_error));
        return data.size();
    }
    // Sends the value least significant byte first whatever the host's byte order: 0x12345678 goes
    // out as 78 56 34 12. True means the camera acknowledged the write with status 0.
    bool write_u32(std::uint64_t address, std::uint32_t value)
    {
        const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                       static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
        return write_mem(address, bytes, u3vdrv::mem_access_flags::none, 0).has_value();
    }

private:
    usb_camera::plain::gencp_client client_;
};

// Four consumer buffers, each queued again the moment it comes back; the
// figures of the event thread are sampled at every frame.
class recycling_sink final : public u3vdrv::stream_channel_frame_finished_interface {
public:
    explicit recycling_sink(std::size_t buffer_size)
    {
        for (auto& buffer : buffers_)
            buffer.assign(buffer_size, 0);
    }

    // Must read both counters itself, because they belong to the calling thread: read from the
    // benchmark thread they would tell nothing about the event thread. They are taken before the
    // lock, so this call's own locking and requeueing count towards the next frame's figures.
    void frame_finished(const stream_channel_buffer& buffer, const u3vdrv::impl::stream_channel_image_info&,
                        const u3vdrv::impl::stream_channel_frame_info& frame,
                        const u3vdrv::impl::stream_channel_statistics&, bool failed) override
    {
        const double cpu = orv_bench::thread_cpu_seconds();
        const std::uint64_t allocations = orv_bench::thread_allocation_count();
        {
            // One lock covers all the fields, so a waiter never sees the frame count of one frame
            // with the CPU time of another.
            std::lock_guard lock(mutex_);
            ++frames_;
            // A failed or incomplete frame still counts as a frame but adds no bytes, so the
            // per-GB figures divide by good payload only.
            if (failed || frame.incomplete)
                ++bad_frames_;
            else
                bytes_ += frame.payload_bytes_received;
            event_thread_cpu_ = cpu;
            event_thread_allocations_ = allocations;
        }
        changed_.notify_all();
        // A failed buffer is not queued again, so each failure leaves one buffer fewer in
        // circulation; an incomplete frame that did not fail does go back. With no buffer left, no
        // frame arrives and wait_for_frames runs into its timeout.
        if (!failed)
            channel->queue_frame(buffer);
    }

    bool queue_all()
    {
        for (std::size_t i = 0; i < 3; ++i) {
            // queue_frame yields a true value on error, so the first refusal ends the loop. The
            // buffers get the ids 1, 2 and 3.
            if (channel->queue_frame({i + 1, buffers_[i].data(), buffers_[i].size()}))
                return false;
        }
        return true;
    }

    // Running totals since the sink was made, not per-frame values: a measurement is the
    // difference of two samples.
    struct sample {
        std::uint64_t frames;
        std::uint64_t bad_frames;
        std::uint64_t bytes;
        double event_thread_cpu;
        std::uint64_t event_thread_allocations;
    };
    // Returns the totals as of the latest frame, which may be past `count` when several frames
    // finished before the caller woke. Empty when `count` is not reached within 10 seconds.
    std::optional<sample> wait_for_frames(std::uint64_t count)
    {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, 10s, [&] { return frames_ >= count; }))
            return std::nullopt;
        return sample{frames_, bad_frames_, bytes_, event_thread_cpu_, event_thread_allocations_};
    }

    // Not owned. It must be set before queue_all and before the first frame finishes, as both use
    // it unchecked.
    u3vdrv::impl::libusb::libusb_stream_channel* channel = nullptr;

private:
    std::array<std::vector<std::uint8_t>, 3> buffers_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t frames_ = 0;
    std::uint64_t bad_frames_ = 0;
    std::uint64_t bytes_ = 0;
    double event_thread_cpu_ = 0;
    std::uint64_t event_thread_allocations_ = 0;
};

void stream_2048x1536_mono8_three_pending(benchmark::State& state)
{
    usb_camera::testbed* bus = bench_bus::emulated_bus_for(state);
    if (bus == nullptr)
        return;
    usb_camera::camera_options options;
    options.serial_number = "BENCH-STREAM";
    options.width = 2048;
    options.height = 1536;
    options.max_width = 2048;
    options.max_height = 1536;
    // One 3,145,728-byte frame per millisecond would be about 3.1 GB/s, more than the emulation
    // moves, so this interval is not what limits the rate.
    options.frame_interval = 1ms;
    options.frame_buffer_count = 3;
    usb_camera::camera& cam = bus->add_camera(options);

    {
        auto ctx = libusb_wrapper::context::create();
        std::optional<libusb_wrapper::device> dev;
        if (ctx) {
            if (auto opened = ctx->open_device_by_serial(options.vendor_id, options.product_id, options.serial_number))
                dev = std::move(*opened);
        }
        if (!dev) {
            state.SkipWithError("camera not found");
            bus->unplug(cam);
            return;
        }
        // The register client works on the raw handle, and libusb wants an interface claimed
        // before transfers on its endpoints, so the result is kept for the rest of the block.
        auto control = dev->claim_interface(0);
        plain_registers registers(dev->native_handle());
        // Declared before the channel, which gets its address in open, and therefore destroyed
        // after it.
        recycling_sink sink(std::uint64_t{2048} * 1536);
        auto channel = u3vdrv::impl::libusb::libusb_stream_channel::create(registers, *dev, 2, u3v::stream_endpoint,
                                                                            u3v::layout::sirm_base, 0);
        // The results have opposite senses: open is true on success, remote_device_start is true
        // on error.
        if (!channel || !(*channel)->open(&sink, 3, 0) || (*channel)->remote_device_start()) {
            state.SkipWithError("stream channel set-up failed");
            bus->unplug(cam);
            return;
        }
        sink.channel = channel->get();
        // Buffers are queued before the camera starts, so the first frame already has somewhere to
        // go.
        if (!sink.queue_all() || !registers.write_u32(u3v::feature::acquisition_start, 1)) {
            state.SkipWithError("streaming did not start");
            bus->unplug(cam);
            return;
        }

        constexpr std::uint64_t warm_up = 20;
        // Baseline for all the differences below, so allocations and CPU time spent on set-up and
        // the first 20 frames stay out of the figures.
        const auto first = sink.wait_for_frames(warm_up);
        if (!first) {
            state.SkipWithError("no frames during warm-up");
            bus->unplug(cam);
            return;
        }
        const auto wall_start = std::chrono::steady_clock::now();
        const double process_start = orv_bench::process_cpu_seconds();
        std::uint64_t target = first->frames;
        std::optional<recycling_sink::sample> last = first;
        for (auto _ : state) {
            // Each iteration waits for one more frame than the last target. If the baseline is
            // frame 22, the first iteration waits for 23; when frames ran ahead, the wait returns
            // at once.
            last = sink.wait_for_frames(++target);
            if (!last) {
                state.SkipWithError("stream stalled");
                // Leaves `last` empty, so the counters are skipped while the stop sequence below
                // still runs.
                break;
            }
        }
        // Both clocks are read before the stop sequence, which would otherwise be charged to the
        // frames.
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
        const double process_cpu = orv_bench::process_cpu_seconds() - process_start;
        registers.write_u32(u3v::feature::acquisition_stop, 1);
        (*channel)->remote_device_stop();
        (*channel)->stop();

        if (last) {
            // Taken from the samples, not the iteration count, since the last sample may lie
            // beyond the last target.
            const double frames = static_cast<double>(last->frames - first->frames);
            // Decimal gigabytes: 300 good frames are 943,718,400 bytes, or about 0.94. With 0.1 s
            // of event thread CPU that gives about 0.106 s per GB.
            const double gigabytes = static_cast<double>(last->bytes - first->bytes) * 1e-9;
            state.counters["fps"] = frames / wall;
            state.counters["GB_per_s"] = gigabytes / wall;
            // Reports 0 instead of dividing by zero when no good frame arrived.
            state.counters["event_thread_cpu_s_per_GB"] =
                gigabytes > 0 ? (last->event_thread_cpu - first->event_thread_cpu) / gigabytes : 0;
            state.counters["process_cpu_s_per_GB"] = gigabytes > 0 ? process_cpu / gigabytes : 0;
            state.counters["allocations_per_frame"] =
                frames > 0 ? static_cast<double>(last->event_thread_allocations - first->event_thread_allocations) /
                                 frames
                           : 0;
            state.counters["bad_frames"] = static_cast<double>(last->bad_frames - first->bad_frames);
        }
    }
    bus->unplug(cam);
}

// Real time is used because the benchmark thread mostly sleeps in the wait, so its own CPU time
// would not reflect the frame rate.
BENCHMARK(stream_2048x1536_mono8_three_pending)->Iterations(300)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

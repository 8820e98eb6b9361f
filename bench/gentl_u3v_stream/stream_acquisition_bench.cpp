// Image acquisition through the GenTL functions end to end: an emulated
// camera streams 2048 x 1536 Mono8 frames as fast as the emulation carries
// them, the real service runs in its own process, and the consumer (this
// benchmark's thread) takes every frame from EVENT_NEW_BUFFER and queues it
// again. Reported: frames per second and GB/s; the CPU time per GB of the
// producer (the stream's libusb event thread, on which a frame is finished,
// handed over and refilled, plus the consumer thread's GenTL calls) and of
// the service's process; the latency from the trailer's transfer completing
// (its reap by libusb) to EventGetData returning the frame, median and 99th
// percentile; and the heap allocations per frame of the event thread and of
// the consumer thread after warm-up (operator new, counted).
//
// The plain libusb reader of this program (plain_libusb_reader_bench.cpp)
// receives the same stream first: its CPU per GB is the anchor for the
// producer's.
//
// Run under the emulation's preload with a short TMPDIR, as the USB tests are:
//   cmake/run_under_umockdev.sh build-rel/bench/gentl_u3v_stream/gentl_u3v_stream_bench
// The emulation moves about 0.4 to 0.9 GB/s and its ioctl hand-over runs on
// the event thread too, so the event thread's CPU is an upper bound of the
// producer's own cost.
#include "gentl_producer/gentl_api.h"

#include "emulated_bench_bus.h"

#include "allocation_counter.h"
#include "cpu_clock.h"
#include "gds_helper/thread_name.h"
#include "support/service_process/service_process.h"
#include "usb_camera/camera.h"
#include "usb_camera/testbed.h"
#include "usb_camera/u3v_protocol.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <dlfcn.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace GenTL;
using namespace std::chrono_literals;
namespace u3v = usb_camera::u3v;

constexpr uint32_t trailer_magic = 0x54563355; // "U3VT"

// When libusb reaped each trailer, by block id (a ring larger than the frames in flight).
struct trailer_time {
    std::atomic<uint64_t> block_id{~uint64_t{0}};
    std::atomic<int64_t> nanoseconds{0};
};
std::array<trailer_time, 1024> trailer_times;

int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void note_reaped(const usbdevfs_urb* urb)
{
    if (urb == nullptr || urb->status != 0 || urb->actual_length < 16 || urb->buffer == nullptr)
        return;
    const auto* bytes = static_cast<const uint8_t*>(urb->buffer);
    uint32_t magic = 0;
    std::memcpy(&magic, bytes, sizeof magic);
    if (magic != trailer_magic)
        return;
    uint64_t block_id = 0;
    std::memcpy(&block_id, bytes + 8, sizeof block_id);
    trailer_time& slot = trailer_times[block_id % trailer_times.size()];
    slot.nanoseconds.store(now_ns(), std::memory_order_relaxed);
    slot.block_id.store(block_id, std::memory_order_release);
}

std::optional<int64_t> reaped_at(uint64_t block_id)
{
    const trailer_time& slot = trailer_times[block_id % trailer_times.size()];
    if (slot.block_id.load(std::memory_order_acquire) != block_id)
        return std::nullopt;
    return slot.nanoseconds.load(std::memory_order_relaxed);
}

} // namespace

// libusb reaps every finished transfer with this ioctl; the benchmark sees
// the trailers go by on their way to the emulation's own ioctl.
extern "C" int ioctl(int fd, unsigned long request, ...)
{
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    using ioctl_function = int (*)(int, unsigned long, ...);
    static const auto next = reinterpret_cast<ioctl_function>(dlsym(RTLD_NEXT, "ioctl"));
    const int result = next(fd, request, argument);
    if (result == 0 && request == USBDEVFS_REAPURBNDELAY && argument != nullptr)
        note_reaped(*static_cast<usbdevfs_urb**>(argument));
    return result;
}

namespace {

/// CPU seconds of every thread of another process, to the nanosecond
/// (/proc's tick-sampled times round a small cost to zero).
double process_cpu_seconds_of(pid_t pid)
{
    clockid_t clock{};
    return clock_getcpuclockid(pid, &clock) == 0 ? orv_bench::cpu_seconds(clock) : 0.0;
}

/// The kernel ids of this process's threads that the producer named `name`
/// (as the system keeps it: a long name is shortened).
std::vector<pid_t> threads_named(std::string_view name)
{
    const std::string kept = gds_helper::fit_thread_name(name);
    std::vector<pid_t> found;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr)
        return found;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string thread_name;
        std::getline(comm, thread_name);
        if (thread_name == kept)
            found.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
    }
    ::closedir(tasks);
    return found;
}

struct producer_threads {
    std::vector<pid_t> ids;
    // The kernel's per-thread CPU clock of another thread of this process
    // (exact; /proc's tick-sampled times miss a thread's short bursts).
    double cpu() const
    {
        double total = 0;
        for (pid_t id : ids) {
            const auto clock = static_cast<clockid_t>((~static_cast<unsigned>(id) << 3) | 6u);
            timespec used{};
            if (clock_gettime(clock, &used) == 0)
                total += static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) * 1e-9;
        }
        return total;
    }
    uint64_t allocations() const
    {
        uint64_t total = 0;
        for (pid_t id : ids)
            total += orv_bench::allocation_count_of_thread(id);
        return total;
    }
};

/// The first camera's device id behind any interface, opened with its stream.
struct acquisition_session {
    TL_HANDLE system = nullptr;
    IF_HANDLE iface = nullptr;
    DEV_HANDLE device = nullptr;
    PORT_HANDLE remote = nullptr;
    DS_HANDLE stream = nullptr;

    bool open(std::string_view serial)
    {
        if (GCInitLib() != GC_ERR_SUCCESS || TLOpen(&system) != GC_ERR_SUCCESS)
            return false;
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (device == nullptr && std::chrono::steady_clock::now() < deadline) {
            uint32_t interfaces = 0;
            (void)TLUpdateInterfaceList(system, nullptr, 1000);
            (void)TLGetNumInterfaces(system, &interfaces);
            for (uint32_t i = 0; i < interfaces && device == nullptr; ++i) {
                char id[256] = {};
                size_t size = sizeof id;
                if (TLGetInterfaceID(system, i, id, &size) != GC_ERR_SUCCESS ||
                    TLOpenInterface(system, id, &iface) != GC_ERR_SUCCESS)
                    continue;
                uint32_t devices = 0;
                (void)IFUpdateDeviceList(iface, nullptr, 1000);
                (void)IFGetNumDevices(iface, &devices);
                for (uint32_t d = 0; d < devices && device == nullptr; ++d) {
                    char text[256] = {};
                    size = sizeof text;
                    if (IFGetDeviceID(iface, d, text, &size) == GC_ERR_SUCCESS &&
                        std::string_view(text).find(serial) != std::string_view::npos)
                        (void)IFOpenDevice(iface, text, DEVICE_ACCESS_CONTROL, &device);
                }
            }
            if (device == nullptr)
                std::this_thread::sleep_for(20ms);
        }
        if (device == nullptr || DevGetPort(device, &remote) != GC_ERR_SUCCESS)
            return false;
        char id[256] = {};
        size_t size = sizeof id;
        return DevGetDataStreamID(device, 0, id, &size) == GC_ERR_SUCCESS &&
               DevOpenDataStream(device, id, &stream) == GC_ERR_SUCCESS;
    }

    ~acquisition_session()
    {
        if (stream != nullptr)
            (void)DSClose(stream);
        if (device != nullptr)
            (void)DevClose(device);
        if (system != nullptr)
            (void)TLClose(system);
        (void)GCCloseLib();
    }
};

void write_u32(PORT_HANDLE port, uint64_t address, uint32_t value)
{
    size_t size = sizeof value;
    (void)GCWritePort(port, address, &value, &size);
}

void acquire_2048x1536_mono8(benchmark::State& state)
{
    usb_camera::testbed* bus = bench_bus::emulated_bus_for(state);
    if (bus == nullptr)
        return;
    usb_camera::camera_options options;
    options.serial_number = "BENCH-GENTL";
    options.width = 2048;
    options.height = 1536;
    options.max_width = 2048;
    options.max_height = 1536;
    options.frame_interval = 4ms;
    options.frame_buffer_count = 3;
    bus->add_camera(options);

    service_test::service_sandbox sandbox;
    service_test::service_process service(sandbox, service_test::service_options{{"--log-level", "4"}});
    if (!service.wait_listening()) {
        state.SkipWithError("the service did not start");
        return;
    }
    ::setenv("ORV_GENTL_TEST_ROOT", sandbox.root().c_str(), 1);
    {
        acquisition_session session;
        if (!session.open(options.serial_number)) {
            state.SkipWithError("camera or stream not opened");
            return;
        }
        const size_t payload = size_t{options.width} * options.height;
        std::vector<std::vector<uint8_t>> memory(6, std::vector<uint8_t>(payload));
        for (auto& block : memory) {
            BUFFER_HANDLE buffer = nullptr;
            (void)DSAnnounceBuffer(session.stream, block.data(), block.size(), nullptr, &buffer);
            (void)DSQueueBuffer(session.stream, buffer);
        }
        EVENT_HANDLE event = nullptr;
        if (GCRegisterEvent(session.stream, EVENT_NEW_BUFFER, &event) != GC_ERR_SUCCESS ||
            DSStartAcquisition(session.stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE) != GC_ERR_SUCCESS) {
            state.SkipWithError("acquisition did not start");
            return;
        }
        write_u32(session.remote, u3v::feature::acquisition_start, 1);

        auto next_frame = [&](uint64_t& block_id, int64_t& latency_ns) {
            EVENT_NEW_BUFFER_DATA record{};
            size_t size = sizeof record;
            if (EventGetData(event, &record, &size, 10000) != GC_ERR_SUCCESS)
                return false;
            const int64_t arrived = now_ns();
            INFO_DATATYPE type = 0;
            size = sizeof block_id;
            (void)DSGetBufferInfo(session.stream, record.BufferHandle, BUFFER_INFO_FRAMEID, &type, &block_id, &size);
            const std::optional<int64_t> reaped = reaped_at(block_id);
            latency_ns = reaped ? arrived - *reaped : -1;
            return DSQueueBuffer(session.stream, record.BufferHandle) == GC_ERR_SUCCESS;
        };

        uint64_t block_id = 0;
        int64_t latency = 0;
        for (int warm_up = 0; warm_up < 30; ++warm_up) {
            if (!next_frame(block_id, latency)) {
                state.SkipWithError("no frames during warm-up");
                return;
            }
        }
        producer_threads producer{threads_named("u3v-libusb-handle-ev")};
        for (pid_t id : threads_named("gds-buf-deliver"))
            producer.ids.push_back(id);
        const uint64_t first_block = block_id;
        const double producer_cpu_start = producer.cpu();
        const uint64_t producer_allocations_start = producer.allocations();
        const double consumer_cpu_start = orv_bench::thread_cpu_seconds();
        const uint64_t consumer_allocations_start = orv_bench::thread_allocation_count();
        const double service_cpu_start = process_cpu_seconds_of(service.pid());
        const auto wall_start = std::chrono::steady_clock::now();
        std::vector<int64_t> latencies;
        latencies.reserve(static_cast<size_t>(state.max_iterations));
        uint64_t frames = 0;
        for (auto _ : state) {
            if (!next_frame(block_id, latency)) {
                state.SkipWithError("stream stalled");
                break;
            }
            ++frames;
            if (latency >= 0)
                latencies.push_back(latency);
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
        const double producer_cpu =
            producer.cpu() - producer_cpu_start + orv_bench::thread_cpu_seconds() - consumer_cpu_start;
        const double service_cpu = process_cpu_seconds_of(service.pid()) - service_cpu_start;
        const uint64_t event_thread_allocations = producer.allocations() - producer_allocations_start;
        const uint64_t consumer_allocations = orv_bench::thread_allocation_count() - consumer_allocations_start;

        write_u32(session.remote, u3v::feature::acquisition_stop, 1);
        (void)DSStopAcquisition(session.stream, ACQ_STOP_FLAGS_DEFAULT);
        (void)GCUnregisterEvent(session.stream, EVENT_NEW_BUFFER);
        (void)DSFlushQueue(session.stream, ACQ_QUEUE_ALL_DISCARD);

        if (frames > 0) {
            const double gigabytes = static_cast<double>(frames) * static_cast<double>(payload) * 1e-9;
            state.counters["fps"] = static_cast<double>(frames) / wall;
            // Blocks the camera made per second, delivered or not: fps at this
            // rate means the stream kept up with the camera.
            state.counters["camera_fps"] = static_cast<double>(block_id - first_block) / wall;
            state.counters["GB_per_s"] = gigabytes / wall;
            state.counters["producer_cpu_s_per_GB"] = producer_cpu / gigabytes;
            state.counters["service_cpu_s_per_GB"] = service_cpu / gigabytes;
            state.counters["producer_threads"] = static_cast<double>(producer.ids.size());
            state.counters["frames_lost"] = static_cast<double>(block_id - first_block - frames);
            state.counters["event_thread_allocs_per_frame"] =
                static_cast<double>(event_thread_allocations) / static_cast<double>(frames);
            state.counters["consumer_allocs_per_frame"] =
                static_cast<double>(consumer_allocations) / static_cast<double>(frames);
            if (!latencies.empty()) {
                std::sort(latencies.begin(), latencies.end());
                const auto at = [&](double share) {
                    return static_cast<double>(latencies[static_cast<size_t>(share * (latencies.size() - 1))]) * 1e-3;
                };
                state.counters["latency_p50_us"] = at(0.5);
                state.counters["latency_p99_us"] = at(0.99);
            }
        }
    }
}

BENCHMARK(acquire_2048x1536_mono8)->Iterations(300)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

// Whether one emulated camera's traffic slows another camera's: a 4-byte
// GenCP register read of camera A, over plain libusb with an event thread of
// its own (as the service runs its context), measured in blocks taken in
// turns:
//   - alone;
//   - while another process reads 1012 bytes of camera B in a loop (nothing
//     of the reader's libusb is shared: only the emulation is);
//   - while another thread of the measuring process does the same with a
//     libusb context of its own;
//   - while another thread of the measuring process does the same in the
//     measurer's context (one libusb event thread for both cameras, as in
//     the service).
// A slowdown in the second form comes from the emulation; what the last
// adds to the third comes from sharing one libusb event thread.
//
// Run it under the umockdev preload, as any program that owns emulated cameras:
//   umockdev-wrapper build-release/bench/usb/camera_isolation_probe [--rounds=10] [--calls=200]
// The loading process is this program again (--load=SERIAL).
#include <libusb-1.0/libusb.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "usb_camera/plain_gencp.h"
#include "usb_camera/testbed.h"
#include "usb_camera/u3v_protocol.h"

extern char** environ;

namespace {

using clock_type = std::chrono::steady_clock;
constexpr std::string_view measured_serial = "ISOLATE-A";
constexpr std::string_view loaded_serial = "ISOLATE-B";
constexpr uint16_t load_read_bytes = 1012;

/// An opened camera of one libusb context, interface 0 claimed.
struct opened {
    libusb_device_handle* handle = nullptr;
    explicit opened(libusb_context* context, std::string_view serial)
    {
        libusb_device* device = usb_camera::plain::find_by_serial(context, serial);
        if (device == nullptr || libusb_open(device, &handle) != 0 || libusb_claim_interface(handle, 0) != 0) {
            std::fprintf(stderr, "cannot open camera %.*s\n", static_cast<int>(serial.size()), serial.data());
            std::exit(1);
        }
        libusb_unref_device(device);
    }
    ~opened()
    {
        libusb_release_interface(handle, 0);
        libusb_close(handle);
    }
};

/// A libusb context whose events one thread of its own handles.
struct context_with_event_thread {
    libusb_context* context = nullptr;
    std::atomic<bool> stop{false};
    std::thread events;
    context_with_event_thread()
    {
        if (libusb_init(&context) != 0)
            std::exit(1);
        events = std::thread([this] {
            while (!stop.load()) {
                timeval tick{0, 100'000};
                libusb_handle_events_timeout_completed(context, &tick, nullptr);
            }
        });
    }
    ~context_with_event_thread()
    {
        stop = true;
        events.join();
        libusb_exit(context);
    }
};

void read_in_a_loop(libusb_device_handle* handle, const std::atomic<bool>& stop)
{
    usb_camera::plain::gencp_client gencp(handle);
    while (!stop.load(std::memory_order_relaxed))
        (void)gencp.read(usb_camera::u3v::layout::scratch_base, load_read_bytes);
}

int run_load(std::string_view serial)
{
    context_with_event_thread usb;
    opened camera(usb.context, serial);
    static std::atomic<bool> stop{false};
    signal(SIGTERM, [](int) { stop = true; });
    read_in_a_loop(camera.handle, stop);
    return 0;
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

} // namespace

int main(int argc, char** argv)
{
    prctl(PR_SET_TIMERSLACK, 1);
    int rounds = 10;
    int calls = 200;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--load="))
            return run_load(arg.substr(7));
        if (arg.starts_with("--rounds="))
            rounds = std::atoi(argv[i] + 9);
        else if (arg.starts_with("--calls="))
            calls = std::atoi(argv[i] + 8);
    }
    auto bed = usb_camera::testbed::create();
    if (!bed) {
        std::fprintf(stderr, "%s\n", bed.error().c_str());
        return 1;
    }
    (*bed)->add_camera({.serial_number = std::string(measured_serial), .scratch_size = 4096});
    (*bed)->add_camera({.serial_number = std::string(loaded_serial), .scratch_size = 4096});

    context_with_event_thread usb;
    opened a(usb.context, measured_serial);
    usb_camera::plain::gencp_client gencp(a.handle);

    enum mode { alone, other_process, other_context, same_context, mode_count };
    const char* names[mode_count] = {"alone", "camera B read by another process",
                                     "camera B read by another thread, its own libusb context",
                                     "camera B read by another thread, the same libusb context"};
    std::vector<double> samples[mode_count];
    const std::string load_arg = "--load=" + std::string(loaded_serial);
    for (int round = 0; round < rounds; ++round) {
        for (int m = 0; m < mode_count; ++m) {
            pid_t loader = -1;
            std::atomic<bool> stop_thread{false};
            std::thread thread_loader;
            std::optional<context_with_event_thread> other_usb;
            std::optional<opened> b; // claimed only while this process reads it
            if (m == other_process) {
                char* child_argv[] = {argv[0], const_cast<char*>(load_arg.c_str()), nullptr};
                if (posix_spawn(&loader, "/proc/self/exe", nullptr, nullptr, child_argv, environ) != 0)
                    return 1;
            } else if (m == other_context || m == same_context) {
                libusb_context* context = usb.context;
                if (m == other_context)
                    context = other_usb.emplace().context;
                b.emplace(context, loaded_serial);
                thread_loader = std::thread([&] { read_in_a_loop(b->handle, stop_thread); });
            }
            if (m != alone)
                std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the loader runs
            for (int call = 0; call < calls; ++call) {
                const auto start = clock_type::now();
                if (!gencp.read_u32(usb_camera::u3v::layout::scratch_base)) {
                    std::fprintf(stderr, "read failed\n");
                    return 1;
                }
                samples[m].push_back(std::chrono::duration<double, std::micro>(clock_type::now() - start).count());
            }
            if (loader > 0) {
                kill(loader, SIGTERM);
                waitpid(loader, nullptr, 0);
            }
            stop_thread = true;
            if (thread_loader.joinable())
                thread_loader.join();
            b.reset();
            other_usb.reset();
        }
    }
    std::printf("4-byte register read of camera A, %d rounds x %d calls per form\n", rounds, calls);
    for (int m = 0; m < mode_count; ++m)
        std::printf("  %-58s p50 %8.1f us  p90 %8.1f us  p99 %8.1f us\n", names[m], percentile(samples[m], 0.5),
                    percentile(samples[m], 0.9), percentile(samples[m], 0.99));
    return 0;
}

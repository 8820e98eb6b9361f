// What the service costs a register read, case by case (the interleaved
// comparison is interleaved_read_bench.cpp): a 4-byte read of a camera
// register in-process through the device layer, then the same read by a
// client through the real service (RPC, the service's device object and
// overlay, GenCP). Each iteration is timed on its own; the counters give
// the median and the 99th percentile in microseconds, and the context
// switches per read of every thread involved (this process, which also runs
// the emulated camera, and the service; the per-thread figures go to
// stderr): a switch is a sleep and a wake-up, the unit the emulated bus and
// the RPC layer both pay in. Two more cases split the difference: a read
// the service serves itself (a register of its own description of the
// camera) is the RPC layer's round trip without the camera, and a read
// through the device layer in a child process is the service's read without
// the RPC layer. Cases run one after the other see different loads on a
// shared machine: compare them only within one run. Run it under
// umockdev-wrapper.
#include "read_bench_support.h"

#include <benchmark/benchmark.h>

#include "gds_shared/gds_ipc_interface/device_info.h"
#include "gds_shared/gds_ipc_interface/service_records.h"
#include "libusb_wrapper/context.h"
#include "support/service_process/service_client.h"
#include "support/service_process/service_process.h"
#include "u3v_device/libusb_u3v_device.h"

#include <chrono>
#include <csignal>
#include <expected>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace read_bench;

void in_process_read(benchmark::State& state)
{
    if (bed() == nullptr) {
        state.SkipWithError("no emulated camera: run under umockdev-wrapper");
        return;
    }
    auto context = libusb_wrapper::context::create();
    if (!context) {
        state.SkipWithError("no libusb context");
        return;
    }
    auto device = claim_camera(*context, local_serial);
    if (!device) {
        state.SkipWithError(device.error().c_str());
        return;
    }
    std::vector<double> samples;
    const switch_snapshot switches_before = snapshot({getpid()});
    for (auto _ : state) {
        const auto took = timed_read(**device);
        if (!took) {
            state.SkipWithError("read failed");
            break;
        }
        state.SetIterationTime(*took * 1e-6);
        samples.push_back(*took);
    }
    report(state, samples, switches_per_read("in-process", switches_before, snapshot({getpid()}), samples.size()));
    (*device)->close_channels();
}

constexpr std::string_view reader_option = "--device-reader";

/// The child of other_process_read: `count` reads through the device layer,
/// one time per line on stdout; exit status 1 when the camera could not be
/// read.
int device_reader_main(long count)
{
    quiet_logging();
    auto context = libusb_wrapper::context::create();
    if (!context) {
        std::fprintf(stderr, "reading child: no libusb context\n");
        return 1;
    }
    // The camera may still be coming up when the child starts.
    auto device = claim_camera(*context, local_serial);
    for (int attempt = 0; !device && attempt < 100; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        device = claim_camera(*context, local_serial);
    }
    if (!device) {
        std::fprintf(stderr, "reading child: %s\n", device.error().c_str());
        return 1;
    }
    for (long i = 0; i < count; ++i) {
        const auto took = timed_read(**device);
        if (!took) {
            std::fprintf(stderr, "reading child: read %ld failed\n", i);
            return 1;
        }
        std::printf("%.3f\n", *took);
    }
    (*device)->close_channels();
    return std::fflush(stdout) == 0 ? 0 : 1;
}

/// The times a child process of this program measured with the device
/// layer, empty when it failed.
std::vector<double> read_in_child(long count)
{
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        return {};
    const std::string count_text = std::to_string(count);
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipe_ends[1], STDOUT_FILENO);
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        execl("/proc/self/exe", "service_register_read_bench", reader_option.data(), count_text.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipe_ends[1]);
    std::vector<double> samples;
    if (child > 0) {
        if (FILE* from_child = fdopen(pipe_ends[0], "r")) {
            double value = 0;
            while (std::fscanf(from_child, "%lf", &value) == 1)
                samples.push_back(value);
            std::fclose(from_child);
        } else {
            close(pipe_ends[0]);
        }
        int status = 0;
        if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "reading child ended with status %#x after %zu reads\n",
                         static_cast<unsigned>(status), samples.size());
            samples.clear();
        }
    } else {
        close(pipe_ends[0]);
    }
    return samples;
}

/// The device layer in a process of its own, as in the service but without
/// the RPC layer: the emulated camera then answers another process, which
/// is what the service's reads pay for too.
void other_process_read(benchmark::State& state)
{
    if (bed() == nullptr) {
        state.SkipWithError("no emulated camera: run under umockdev-wrapper");
        return;
    }
    std::vector<double> samples = read_in_child(static_cast<long>(state.max_iterations));
    if (samples.size() != static_cast<std::size_t>(state.max_iterations)) {
        state.SkipWithError("the reading child failed");
        return;
    }
    std::size_t next = 0;
    for (auto _ : state)
        state.SetIterationTime(samples[next++] * 1e-6);
    report(state, samples, 0);
}

/// The service in its sandbox with one client that holds the camera open.
class opened_service {
public:
    opened_service() : program_(sandbox_, service_test::service_options{{"--log-level", "4"}}) {}
    opened_service(const opened_service&) = delete;
    opened_service& operator=(const opened_service&) = delete;
    ~opened_service()
    {
        client_.reset();
        program_.signal(SIGTERM);
        program_.wait_exit();
    }

    /// The device handle, or a reason.
    std::expected<std::uint64_t, std::string> open()
    {
        using handle_result = std::expected<std::uint64_t, std::error_code>;
        using interface_list = std::vector<gds_ipc_interface::interface_info>;
        using device_list = std::vector<gds_ipc_interface::device_info>;
        if (!program_.wait_listening())
            return std::unexpected("the service did not start");
        client_.emplace(sandbox_);
        const auto system = client_->create_service_instance();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (system && std::chrono::steady_clock::now() < deadline) {
            for (const auto& adapter :
                 client_->call_as<interface_list>(*system, "enum_interfaces").value_or(interface_list{})) {
                const auto interface =
                    client_->call_as<handle_result>(*system, "open_interface", std::string_view(adapter.id));
                if (!interface || !*interface)
                    continue;
                for (const auto& listed :
                     client_->call_as<device_list>(**interface, "enum_devices").value_or(device_list{})) {
                    if (listed.serial_number != service_serial)
                        continue;
                    const auto opened = client_->call_as<handle_result>(**interface, "open_device",
                                                                        std::string_view(listed.id), std::uint32_t{1});
                    if (opened && *opened)
                        return **opened;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::unexpected("the camera could not be opened through the service");
    }

    service_test::service_client& client() { return *client_; }
    pid_t pid() const noexcept { return program_.pid(); }

private:
    service_test::service_sandbox sandbox_;
    service_test::service_process program_;
    std::optional<service_test::service_client> client_;
};

/// Times 4-byte reads of `address` through the service.
void read_through_service(benchmark::State& state, opened_service& service, std::uint64_t device,
                          std::uint64_t address)
{
    using bytes_result = std::expected<std::vector<std::byte>, std::error_code>;
    auto& client = service.client();
    // The first access loads the camera's descriptions; it is not what is measured.
    (void)client.call_as<bytes_result>(device, "read_mem", address, std::uint64_t{4}, std::uint32_t{0},
                                       std::uint64_t{0});
    std::vector<double> samples;
    const switch_snapshot switches_before = snapshot({getpid(), service.pid()});
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto read = client.call_as<bytes_result>(device, "read_mem", address, std::uint64_t{4},
                                                       std::uint32_t{0}, std::uint64_t{0});
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (!read || !*read) {
            state.SkipWithError("read failed");
            break;
        }
        state.SetIterationTime(took.count());
        samples.push_back(took.count() * 1e6);
    }
    report(state, samples,
           switches_per_read("service", switches_before, snapshot({getpid(), service.pid()}), samples.size()));
}

void service_read(benchmark::State& state)
{
    if (bed() == nullptr) {
        state.SkipWithError("no emulated camera: run under umockdev-wrapper");
        return;
    }
    opened_service service;
    const auto device = service.open();
    if (!device) {
        state.SkipWithError(device.error().c_str());
        return;
    }
    read_through_service(state, service, *device, register_address);
}

/// A register of the service's own description of the camera: the same call
/// path without the camera, so what it costs is the RPC layer's and the
/// service's dispatch.
void service_read_without_camera(benchmark::State& state)
{
    using url_list = std::expected<std::vector<gds_ipc_interface::device_genicam_url_info>, std::error_code>;
    if (bed() == nullptr) {
        state.SkipWithError("no emulated camera: run under umockdev-wrapper");
        return;
    }
    opened_service service;
    const auto device = service.open();
    if (!device) {
        state.SkipWithError(device.error().c_str());
        return;
    }
    const auto urls = service.client().call_as<url_list>(*device, "get_url_info_list");
    if (!urls || !*urls || (*urls)->empty()) {
        state.SkipWithError("the service lists no description of its own");
        return;
    }
    read_through_service(state, service, *device, (*urls)->front().register_address);
}

BENCHMARK(in_process_read)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(other_process_read)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(service_read)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(service_read_without_camera)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string_view(argv[1]) == reader_option)
        return device_reader_main(std::strtol(argv[2], nullptr, 10));
    if (argc == 2 && std::string_view(argv[1]) == read_bench::stepped_reader_option)
        return read_bench::stepped_reader_main();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

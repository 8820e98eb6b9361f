// The figure that matters for a consumer: a 4-byte camera register read
// through the service against the same read made in this process, measured
// in one run with the cases taken in turns, so that the load of a shared
// machine falls on all of them alike.
//
// Each round makes four reads, in an order that rotates from round to round:
//  - in_process: the device layer on the emulated camera through libusb,
//    as the service itself reads it;
//  - service: GCReadPort on the remote device port of the producer (linked
//    in), which the service answers with a GenCP read of the camera: the
//    path a consumer's register access takes;
//  - service_memory: GCReadPort on the same port of a register the service
//    answers from memory (its own description of the camera): the same
//    call without the camera, the floor of the call path;
//  - other_process: the device layer in a child process of this program,
//    timed by the child: the service's camera access without the service
//    (the emulated camera lives in this process, so a reader in another
//    process pays for the crossing, as the service does).
// Counters: median and 99th percentile of each case in microseconds, the
// ratios service / in_process of both (the figure the service is held to),
// service / other_process of the medians (the part of it the emulated bus
// does not explain), and the voluntary context switches of a round (this
// process and the service; per-thread figures on stderr).
// Run it under umockdev-wrapper.
#include "read_bench_support.h"

#include "gentl_producer/gentl_api.h"
#include "libusb_wrapper/context.h"
#include "support/service_process/service_process.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

namespace read_bench {

int stepped_reader_main()
{
    quiet_logging();
    auto context = libusb_wrapper::context::create();
    if (!context)
        return 1;
    // The camera may still be coming up when the child starts.
    auto device = claim_camera(*context, child_serial);
    for (int attempt = 0; !device && attempt < 100; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        device = claim_camera(*context, child_serial);
    }
    if (!device)
        return 1;
    while (std::getchar() != EOF) {
        const auto took = timed_read(**device);
        std::printf("%.3f\n", took ? *took : -1.0);
        std::fflush(stdout);
    }
    (*device)->close_channels();
    return 0;
}

} // namespace read_bench

namespace {

/// This program as a stepped reading child, driven through two pipes.
class reading_child {
public:
    reading_child()
    {
        int to_child[2];
        int from_child[2];
        if (pipe(to_child) != 0)
            return;
        if (pipe(from_child) != 0) {
            close(to_child[0]);
            close(to_child[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(to_child[0], STDIN_FILENO);
            dup2(from_child[1], STDOUT_FILENO);
            close(to_child[0]);
            close(to_child[1]);
            close(from_child[0]);
            close(from_child[1]);
            execl("/proc/self/exe", "service_register_read_bench", read_bench::stepped_reader_option,
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(to_child[0]);
        close(from_child[1]);
        if (pid_ < 0) {
            close(to_child[1]);
            close(from_child[0]);
            return;
        }
        to_ = fdopen(to_child[1], "w");
        from_ = fdopen(from_child[0], "r");
    }

    reading_child(const reading_child&) = delete;
    reading_child& operator=(const reading_child&) = delete;

    ~reading_child()
    {
        if (to_ != nullptr)
            std::fclose(to_); // the child's end of input: it closes the camera and exits
        if (from_ != nullptr)
            std::fclose(from_);
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
    }

    /// One read the child timed, in microseconds, or nothing when it failed.
    std::optional<double> timed_read()
    {
        if (to_ == nullptr || from_ == nullptr || std::fputc('r', to_) == EOF || std::fflush(to_) != 0)
            return std::nullopt;
        double took = -1;
        if (std::fscanf(from_, "%lf", &took) != 1 || took < 0)
            return std::nullopt;
        return took;
    }

private:
    pid_t pid_ = -1;
    std::FILE* to_ = nullptr;
    std::FILE* from_ = nullptr;
};

using namespace GenTL;

/// The producer linked into this process, on a service of its own in a
/// sandbox, with the service's camera opened as a consumer opens it.
class producer_on_service {
public:
    producer_on_service()
    {
        service_.emplace(sandbox_, service_test::service_options{{"--log-level", "4"}});
        if (!service_->wait_listening()) {
            failure_ = "the service did not start";
            return;
        }
        ::setenv("ORV_GENTL_TEST_ROOT", sandbox_.root().c_str(), 1);
        if (GCInitLib() != GC_ERR_SUCCESS || TLOpen(&system_) != GC_ERR_SUCCESS) {
            failure_ = "the producer did not open";
            return;
        }
        if (!open_camera()) {
            failure_ = "the camera could not be opened through the service";
            return;
        }
        memory_address_ = served_document_address();
        if (!memory_address_)
            failure_ = "the device port lists no document the service serves";
    }

    producer_on_service(const producer_on_service&) = delete;
    producer_on_service& operator=(const producer_on_service&) = delete;

    ~producer_on_service()
    {
        (void)GCCloseLib();
        ::unsetenv("ORV_GENTL_TEST_ROOT");
    }

    /// Empty when ready, else what failed.
    const std::string& failure() const noexcept { return failure_; }
    pid_t service_pid() const noexcept { return service_->pid(); }

    /// One timed 4-byte GCReadPort in microseconds, or nothing when it failed.
    std::optional<double> timed_read(bool from_camera) const
    {
        std::array<std::uint8_t, 4> value{};
        size_t size = value.size();
        const uint64_t address = from_camera ? read_bench::register_address : *memory_address_;
        const auto start = std::chrono::steady_clock::now();
        const GC_ERROR result = GCReadPort(port_, address, value.data(), &size);
        const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
        if (result != GC_ERR_SUCCESS || size != value.size())
            return std::nullopt;
        return took.count();
    }

private:
    bool open_camera()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            if (TLUpdateInterfaceList(system_, nullptr, 1000) == GC_ERR_SUCCESS && open_from_any_interface())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    bool open_from_any_interface()
    {
        uint32_t count = 0;
        if (TLGetNumInterfaces(system_, &count) != GC_ERR_SUCCESS)
            return false;
        for (uint32_t i = 0; i < count; ++i) {
            char id[256] = {};
            size_t size = sizeof id;
            IF_HANDLE interface = nullptr;
            if (TLGetInterfaceID(system_, i, id, &size) != GC_ERR_SUCCESS ||
                TLOpenInterface(system_, id, &interface) != GC_ERR_SUCCESS)
                continue;
            if (open_from(interface))
                return true;
        }
        return false;
    }

    bool open_from(IF_HANDLE interface)
    {
        uint32_t devices = 0;
        if (IFUpdateDeviceList(interface, nullptr, 1000) != GC_ERR_SUCCESS ||
            IFGetNumDevices(interface, &devices) != GC_ERR_SUCCESS)
            return false;
        for (uint32_t d = 0; d < devices; ++d) {
            char id[256] = {};
            size_t size = sizeof id;
            if (IFGetDeviceID(interface, d, id, &size) != GC_ERR_SUCCESS ||
                std::string_view(id).find(read_bench::service_serial) == std::string_view::npos)
                continue;
            return IFOpenDevice(interface, id, DEVICE_ACCESS_CONTROL, &device_) == GC_ERR_SUCCESS &&
                   DevGetPort(device_, &port_) == GC_ERR_SUCCESS;
        }
        return false;
    }

    /// The address of the first document of the port's URL list
    /// ("local:{name};{address};{length}", hexadecimal), which the service
    /// serves from its own memory.
    std::optional<uint64_t> served_document_address() const
    {
        char url[1024] = {};
        size_t size = sizeof url;
        INFO_DATATYPE type = 0;
        if (GCGetPortURLInfo(port_, 0, URL_INFO_URL, &type, url, &size) != GC_ERR_SUCCESS)
            return std::nullopt;
        const std::string text(url);
        const auto last = text.rfind(';');
        if (!text.starts_with("local:") || last == std::string::npos || last == 0)
            return std::nullopt;
        const auto before = text.rfind(';', last - 1);
        if (before == std::string::npos)
            return std::nullopt;
        return std::stoull(text.substr(before + 1, last - before - 1), nullptr, 16);
    }

    service_test::service_sandbox sandbox_;
    std::optional<service_test::service_process> service_;
    std::string failure_;
    TL_HANDLE system_ = nullptr;
    DEV_HANDLE device_ = nullptr;
    PORT_HANDLE port_ = nullptr;
    std::optional<uint64_t> memory_address_;
};

enum read_case { in_process, service, service_memory, other_process, case_count };

void interleaved_read(benchmark::State& state)
{
    if (read_bench::bed() == nullptr) {
        state.SkipWithError("no emulated camera: run under umockdev-wrapper");
        return;
    }
    auto context = libusb_wrapper::context::create();
    if (!context) {
        state.SkipWithError("no libusb context");
        return;
    }
    auto local = read_bench::claim_camera(*context, read_bench::local_serial);
    if (!local) {
        state.SkipWithError(local.error().c_str());
        return;
    }
    std::optional<producer_on_service> producer(std::in_place);
    if (!producer->failure().empty()) {
        state.SkipWithError(producer->failure().c_str());
        return;
    }
    reading_child child;
    const auto read = [&](int which) -> std::optional<double> {
        switch (which) {
        case in_process: return read_bench::timed_read(**local);
        case other_process: return child.timed_read();
        default: return producer->timed_read(which == service);
        }
    };
    // The first access of each kind loads what it needs once (the child
    // waits for its camera); it is not measured.
    for (int which = 0; which < case_count; ++which) {
        if (!read(which)) {
            state.SkipWithError("a first read failed");
            return;
        }
    }

    std::array<std::vector<double>, case_count> samples;
    const read_bench::switch_snapshot switches_before = read_bench::snapshot({getpid(), producer->service_pid()});
    std::size_t round = 0;
    for (auto _ : state) {
        double took = 0;
        for (int step = 0; step < case_count; ++step) {
            const int which = static_cast<int>((round + static_cast<std::size_t>(step)) % case_count);
            const auto read_took = read(which);
            if (!read_took) {
                state.SkipWithError("a read failed");
                break;
            }
            samples[static_cast<std::size_t>(which)].push_back(*read_took);
            took += *read_took;
        }
        state.SetIterationTime(took * 1e-6);
        ++round;
    }
    const double switches = read_bench::switches_per_read(
        "round", switches_before, read_bench::snapshot({getpid(), producer->service_pid()}), round);
    producer.reset();
    (*local)->close_channels();

    const char* names[case_count] = {"in_process", "service", "service_memory", "other_process"};
    std::array<read_bench::percentiles, case_count> figures;
    for (int which = 0; which < case_count; ++which) {
        const auto index = static_cast<std::size_t>(which);
        figures[index] = read_bench::summarise(samples[index]);
        state.counters[std::string(names[which]) + "_median_us"] = figures[index].median;
        state.counters[std::string(names[which]) + "_p99_us"] = figures[index].p99;
    }
    if (figures[in_process].median > 0 && figures[in_process].p99 > 0) {
        state.counters["ratio_median"] = figures[service].median / figures[in_process].median;
        state.counters["ratio_p99"] = figures[service].p99 / figures[in_process].p99;
    }
    if (figures[other_process].median > 0)
        state.counters["ratio_median_other_process"] = figures[service].median / figures[other_process].median;
    state.counters["switches_per_round"] = switches;
}

BENCHMARK(interleaved_read)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

} // namespace

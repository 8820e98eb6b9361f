// The figure that matters for a consumer: a 4-byte camera register read
// through the service against the same read made in this process, measured
// in one run with the cases taken in turns, so that the load of a shared
// machine falls on all of them alike.
//
// Each round makes one access of each case, in an order that rotates from
// round to round, each after a short pause in which every thread of both
// processes falls asleep (so each access starts from idle, as a consumer's
// occasional register access does, and the context switches read after it
// are its own):
//  - in_process: the device layer on the emulated camera through libusb,
//    as the service itself reads it: the camera's own time;
//  - service: GCReadPort on the remote device port of the producer (linked
//    in), which the service answers with a GenCP read of the camera: the
//    path a consumer's register access takes;
//  - service_memory: GCReadPort on the same port of a register the service
//    answers from memory (its own description of the camera): the same
//    call without the camera;
//  - other_process: the device layer in a child process of this program,
//    timed by the child: the service's camera access without the service
//    (the emulated camera lives in this process, so a reader in another
//    process pays for the crossing, as the service does);
//  - rpc_call: a call of the service that does next to nothing on one of
//    its executors ("property_store_has_entry" on a second connection):
//    the RPC layer's round trip, the part of the service's cost a call
//    pays whatever it does.
// Counters: median and 99th percentile of each case in microseconds; what
// the service adds to a read (service - in_process of the same round,
// median and p99) next to the camera's own time (in_process), and the RPC
// call's share of it; the ratios service / in_process (median over the
// rounds with its 10th-90th percentile spread, and of the p99s) and
// service / other_process of the medians; per access of each case that
// reaches the service, its threads' context switches and the executors
// woken (on stderr per thread, with the table).
// Run it under umockdev-wrapper.
#include "read_bench_support.h"

#include "interleaved_pairs.h"

#include "gentl_producer/gentl_api.h"
#include "ipc_rpc/rpc_codec.h"
#include "libusb_wrapper/context.h"
#include "support/service_process/service_client.h"
#include "support/service_process/service_process.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <map>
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
    const service_test::service_sandbox& sandbox() const noexcept { return sandbox_; }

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

/// A second client of the same service, for a call that does next to
/// nothing on an executor: the RPC layer's round trip through the service.
class empty_caller {
public:
    explicit empty_caller(const service_test::service_sandbox& sandbox) : client_(sandbox, "interleaved-read-bench")
    {
        if (client_.connected())
            if (auto system = client_.create_service_instance())
                system_ = *system;
        ipc_rpc::encode(params_, std::string_view("log_level"));
    }

    bool ready() const noexcept { return system_.has_value(); }

    /// One timed call in microseconds, or nothing when it failed.
    std::optional<double> timed_call()
    {
        const auto start = std::chrono::steady_clock::now();
        const auto answer = client_.call(*system_, "property_store_has_entry", params_);
        const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
        if (!answer || answer->empty())
            return std::nullopt;
        return took.count();
    }

private:
    service_test::service_client client_;
    std::optional<uint64_t> system_;
    std::vector<std::byte> params_;
};

enum read_case { in_process, service, service_memory, other_process, rpc_call, case_count };
constexpr std::array<const char*, case_count> case_names{"in_process", "service", "service_memory", "other_process",
                                                         "rpc_call"};

bool reaches_service(std::size_t which)
{
    return which == service || which == service_memory || which == rpc_call;
}

/// Long enough for every bounded poll of both processes to end in a sleep.
constexpr std::chrono::milliseconds settle_time{1};

/// The service's context switches during the accesses of one case.
struct service_switches {
    struct counts {
        double voluntary = 0;
        double involuntary = 0;
    };
    std::map<std::string, counts> by_thread; // by thread name
    double executors_woken = 0;              // executors that slept again, summed over the accesses
    double executor_sleeps = 0;
    std::size_t accesses = 0;

    void add(const read_bench::switch_snapshot& before, const read_bench::switch_snapshot& after)
    {
        ++accesses;
        for (const auto& [key, now] : after) {
            const auto then = before.find(key);
            const auto voluntary = static_cast<double>(now.voluntary - (then == before.end() ? 0 : then->second.voluntary));
            const auto involuntary =
                static_cast<double>(now.involuntary - (then == before.end() ? 0 : then->second.involuntary));
            counts& sum = by_thread[now.name];
            sum.voluntary += voluntary;
            sum.involuntary += involuntary;
            if (now.name.starts_with("srv-exec") && voluntary > 0) {
                executors_woken += 1;
                executor_sleeps += voluntary;
            }
        }
    }

    /// Per access, on stderr: every thread that switched at least once in ten accesses.
    void print(const char* label) const
    {
        if (accesses == 0)
            return;
        const double per = 1.0 / static_cast<double>(accesses);
        std::fprintf(stderr, "%-15s executors woken %.2f, executor sleeps %.2f per access\n", label,
                     executors_woken * per, executor_sleeps * per);
        for (const auto& [name, sum] : by_thread)
            if ((sum.voluntary + sum.involuntary) * per >= 0.1)
                std::fprintf(stderr, "%-15s   %-16s %6.2f voluntary %6.2f involuntary per access\n", label,
                             name.c_str(), sum.voluntary * per, sum.involuntary * per);
    }
};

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
    std::optional<empty_caller> caller(std::in_place, producer->sandbox());
    if (!caller->ready()) {
        state.SkipWithError("no second connection to the service");
        return;
    }
    reading_child child;
    const auto read = [&](std::size_t which) -> std::optional<double> {
        switch (which) {
        case in_process: return read_bench::timed_read(**local);
        case other_process: return child.timed_read();
        case rpc_call: return caller->timed_call();
        default: return producer->timed_read(which == service);
        }
    };
    // The first access of each kind loads what it needs once (the child
    // waits for its camera); it is not measured.
    for (std::size_t which = 0; which < case_count; ++which) {
        if (!read(which)) {
            state.SkipWithError("a first read failed");
            return;
        }
    }

    const pid_t service_pid = producer->service_pid();
    orv_bench::interleaved_samples samples(case_count);
    samples.reserve(static_cast<std::size_t>(state.max_iterations));
    std::array<service_switches, case_count> switches;
    std::optional<std::size_t> previous; // the case whose switches the next snapshot closes
    read_bench::switch_snapshot last;
    const auto settle_and_count = [&] {
        std::this_thread::sleep_for(settle_time);
        if (!previous) {
            last = read_bench::snapshot({service_pid});
            return;
        }
        read_bench::switch_snapshot now = read_bench::snapshot({service_pid});
        switches[*previous].add(last, now);
        last = std::move(now);
    };
    std::size_t round = 0;
    for (auto _ : state) {
        double took = 0;
        for (std::size_t step = 0; step < case_count; ++step) {
            const std::size_t which = orv_bench::case_in_turn(round, step, case_count);
            settle_and_count();
            previous = reaches_service(which) ? std::optional<std::size_t>(which) : std::nullopt;
            const auto read_took = read(which);
            if (!read_took) {
                state.SkipWithError("a read failed");
                break;
            }
            samples.add(which, *read_took);
            took += *read_took;
        }
        state.SetIterationTime(took * 1e-6);
        ++round;
    }
    settle_and_count();
    caller.reset();
    producer.reset();
    (*local)->close_channels();

    std::array<orv_bench::quantiles, case_count> figures;
    for (std::size_t which = 0; which < case_count; ++which) {
        figures[which] = orv_bench::quantiles_of(samples.of(which));
        state.counters[std::string(case_names[which]) + "_median_us"] = figures[which].median;
        state.counters[std::string(case_names[which]) + "_p99_us"] = figures[which].p99;
    }
    const orv_bench::quantiles added = orv_bench::pair_differences(samples.of(service), samples.of(in_process));
    const orv_bench::ratio_spread ratio = orv_bench::pair_ratios(samples.of(service), samples.of(in_process));
    state.counters["service_adds_median_us"] = added.median;
    state.counters["service_adds_p99_us"] = added.p99;
    if (added.median > 0)
        state.counters["rpc_share_of_added"] = figures[rpc_call].median / added.median;
    state.counters["ratio_median"] = ratio.median;
    if (figures[in_process].p99 > 0)
        state.counters["ratio_p99"] = figures[service].p99 / figures[in_process].p99;
    if (figures[other_process].median > 0)
        state.counters["ratio_median_other_process"] = figures[service].median / figures[other_process].median;
    const auto per_access = [&](std::size_t which) {
        return switches[which].accesses == 0 ? 0.0
                                             : switches[which].executors_woken /
                                                   static_cast<double>(switches[which].accesses);
    };
    state.counters["executors_woken_per_read"] = per_access(service);
    state.counters["executors_woken_per_rpc_call"] = per_access(rpc_call);

    std::fprintf(stderr,
                 "\ninterleaved register reads: %zu rounds\n"
                 "camera's own time (in_process)   median %8.1f us  p99 %8.1f us\n"
                 "through the service              median %8.1f us  p99 %8.1f us  (x in_process %.2f, p10-p90 "
                 "%.2f-%.2f)\n"
                 "the service adds per read        median %8.1f us  p99 %8.1f us\n"
                 "of which an empty RPC call       median %8.1f us  p99 %8.1f us  (%.0f %% of the added median)\n"
                 "service from memory (no camera)  median %8.1f us  p99 %8.1f us\n"
                 "other process (no service)       median %8.1f us  p99 %8.1f us\n",
                 round, figures[in_process].median, figures[in_process].p99, figures[service].median,
                 figures[service].p99, ratio.median, ratio.low, ratio.high, added.median, added.p99,
                 figures[rpc_call].median, figures[rpc_call].p99,
                 added.median > 0 ? 100.0 * figures[rpc_call].median / added.median : 0.0,
                 figures[service_memory].median, figures[service_memory].p99, figures[other_process].median,
                 figures[other_process].p99);
    for (std::size_t which = 0; which < case_count; ++which)
        switches[which].print(case_names[which]);
}

BENCHMARK(interleaved_read)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1000);

} // namespace

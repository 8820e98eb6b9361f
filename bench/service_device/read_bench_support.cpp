/*
 * Gives the register-read benchmarks their cameras, timings and switch counts. A benchmark calls
 * bed() before it makes a libusb context, claims one camera by serial number and times single
 * reads on it. It takes a snapshot before and after the run, and the difference, divided by the
 * number of reads, goes into the report with the sample quantiles.
 */
#include "read_bench_support.h"

#include "interleaved_pairs.h"

#include "gds_helper/log/init_logging.h"
#include "gds_helper/property_store_map.h"
#include "libusb_wrapper/context.h"
#include "usb_camera/testbed.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <string>

namespace read_bench {

void quiet_logging()
{
    gds_helper::property_store_map store;
    store.write_int64("log_level", 4);
    store.write_int64("service_log_to_console", 0);
    // Being static, the logging set up by the first call lasts until the process ends; later calls
    // fill a store but do not initialise again.
    static const auto control = gds_helper::log::init_logging(store, gds_helper::log::program_log_settings, true);
}

usb_camera::testbed* bed()
{
    // Made once, on the first call: later calls get the same pointer, and a failed creation stays
    // null without a retry.
    static auto made = [] {
        quiet_logging();
        auto created = usb_camera::testbed::create(); // before the first libusb context
        if (created) {
            (*created)->add_camera({.serial_number = service_serial});
            (*created)->add_camera({.serial_number = local_serial});
            (*created)->add_camera({.serial_number = child_serial});
        }
        return created ? std::move(*created) : nullptr;
    }();
    return made.get();
}

std::expected<claimed_camera, std::string> claim_camera(const libusb_wrapper::context& context, const char* serial)
{
    auto usb_device = context.open_device_by_serial(0x1209, 0x0001, serial);
    if (!usb_device)
        return std::unexpected("camera not found");
    auto device = u3vdrv::impl::libusb::libusb_u3v_device::open(std::move(*usb_device));
    // A claim result that tests true is an error.
    if (!device || (*device)->claim({}))
        return std::unexpected("claim failed");
    return std::move(*device);
}

std::optional<double> timed_read(u3vdrv::impl::libusb::libusb_u3v_device& device)
{
    std::array<std::uint8_t, 4> buffer{};
    const auto start = std::chrono::steady_clock::now();
    const auto read = device.read_mem(register_address, buffer, u3vdrv::mem_access_flags::none, 0);
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    if (!read)
        return std::nullopt;
    return took.count();
}

switch_snapshot snapshot(std::initializer_list<pid_t> pids)
{
    switch_snapshot taken;
    // The pid in the key keeps threads of several processes apart in one map.
    for (const pid_t pid : pids)
        for (orv_bench::thread_switches& thread : orv_bench::thread_switches_of(pid))
            taken[std::to_string(pid) + "/" + thread.tid] = std::move(thread);
    return taken;
}

double switches_per_read(const char* label, const switch_snapshot& before, const switch_snapshot& after,
                         std::size_t reads)
{
    if (reads == 0)
        return 0;
    const double per = 1.0 / static_cast<double>(reads);
    std::uint64_t total = 0;
    for (const auto& [key, now] : after) {
        const auto then = before.find(key);
        // A thread that started after the first snapshot counts from zero; one that ended before
        // the second is left out. From 40 to 2040 over 2000 reads gives 1.00 per read.
        const std::uint64_t voluntary = now.voluntary - (then == before.end() ? 0 : then->second.voluntary);
        const std::uint64_t involuntary = now.involuntary - (then == before.end() ? 0 : then->second.involuntary);
        total += voluntary;
        // Integer division: 2000 reads hide threads with under 200 switches, fewer than ten reads
        // hide none.
        if (voluntary + involuntary >= reads / 10)
            std::fprintf(stderr, "%s %-10s %-16s %6.2f voluntary %6.2f involuntary per read\n", label, key.c_str(),
                         now.name.c_str(), static_cast<double>(voluntary) * per,
                         static_cast<double>(involuntary) * per);
    }
    return static_cast<double>(total) * per;
}

void report(benchmark::State& state, const std::vector<double>& samples, double switches)
{
    if (samples.empty())
        return;
    // Zero leaves the counter out, as for a caller that measured no switches.
    if (switches > 0)
        state.counters["switches_per_read"] = switches;
    const orv_bench::quantiles figures = orv_bench::quantiles_of(samples);
    state.counters["median_us"] = figures.median;
    state.counters["p99_us"] = figures.p99;
}

} // namespace read_bench

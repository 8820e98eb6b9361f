// What the service costs a register read: a 4-byte read of a camera
// register in-process through the device layer, then the same read by a
// client through the real service (RPC, the service's device object and
// overlay, GenCP). Each iteration is timed on its own; the counters give
// the median and the 99th percentile in microseconds. The emulated USB costs
// far more per transfer than a real bus, so the RPC share on real hardware
// is larger than the ratio here suggests. Run it under umockdev-wrapper.
#include <benchmark/benchmark.h>

#include "gds_helper/log/init_logging.h"
#include "gds_helper/property_store_map.h"
#include "gds_shared/gds_ipc_interface/device_info.h"
#include "gds_shared/gds_ipc_interface/service_records.h"
#include "libusb_wrapper/context.h"
#include "support/service_process/service_client.h"
#include "support/service_process/service_process.h"
#include "u3v_device/libusb_u3v_device.h"
#include "usb_camera/testbed.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <optional>
#include <thread>
#include <vector>

namespace {

constexpr const char* serial = "RPCBENCH";
constexpr std::uint64_t register_address = 0; // the first bootstrap register

usb_camera::testbed* bed()
{
    static auto made = [] {
        gds_helper::property_store_map store;
        store.write_int64("log_level", 4);
        store.write_int64("service_log_to_console", 0);
        static const auto control = gds_helper::log::init_logging(store, gds_helper::log::program_log_settings, true);
        auto created = usb_camera::testbed::create(); // before the first libusb context
        if (created)
            (*created)->add_camera({.serial_number = serial});
        return created ? std::move(*created) : nullptr;
    }();
    return made.get();
}

void report(benchmark::State& state, std::vector<double>& samples)
{
    if (samples.empty())
        return;
    std::sort(samples.begin(), samples.end());
    state.counters["median_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}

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
    auto usb_device = context->open_device_by_serial(0x1209, 0x0001, serial);
    if (!usb_device) {
        state.SkipWithError("camera not found");
        return;
    }
    auto device = u3vdrv::impl::libusb::libusb_u3v_device::open(std::move(*usb_device));
    if (!device || (*device)->claim({})) {
        state.SkipWithError("claim failed");
        return;
    }
    std::vector<double> samples;
    std::array<std::uint8_t, 4> buffer{};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto read = (*device)->read_mem(register_address, buffer, u3vdrv::mem_access_flags::none, 0);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (!read) {
            state.SkipWithError("read failed");
            break;
        }
        state.SetIterationTime(took.count());
        samples.push_back(took.count() * 1e6);
    }
    report(state, samples);
    (*device)->close_channels();
}

void service_read(benchmark::State& state)
{
    using handle_result = std::expected<std::uint64_t, std::error_code>;
    using bytes_result = std::expected<std::vector<std::byte>, std::error_code>;
    if (bed() == nullptr) {
        state.SkipWithError("no emulated camera: run under umockdev-wrapper");
        return;
    }
    service_test::service_sandbox sandbox;
    service_test::service_process program(sandbox, service_test::service_options{{"--log-level", "4"}});
    if (!program.wait_listening()) {
        state.SkipWithError("the service did not start");
        return;
    }
    std::optional<service_test::service_client> client(std::in_place, sandbox);
    const auto system = client->create_service_instance();
    std::uint64_t device = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (system && device == 0 && std::chrono::steady_clock::now() < deadline) {
        using interface_list = std::vector<gds_ipc_interface::interface_info>;
        using device_list = std::vector<gds_ipc_interface::device_info>;
        for (const auto& adapter : client->call_as<interface_list>(*system, "enum_interfaces").value_or(interface_list{})) {
            const auto interface =
                client->call_as<handle_result>(*system, "open_interface", std::string_view(adapter.id));
            if (!interface || !*interface)
                continue;
            for (const auto& listed :
                 client->call_as<device_list>(**interface, "enum_devices").value_or(device_list{})) {
                if (listed.serial_number != serial)
                    continue;
                const auto opened = client->call_as<handle_result>(**interface, "open_device",
                                                                   std::string_view(listed.id), std::uint32_t{1});
                if (opened && *opened)
                    device = **opened;
            }
        }
        if (device == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (device == 0) {
        state.SkipWithError("the camera could not be opened through the service");
        return;
    }
    // The first access loads the camera's descriptions; it is not what is measured.
    (void)client->call_as<bytes_result>(device, "read_mem", register_address, std::uint64_t{4}, std::uint32_t{0},
                                        std::uint64_t{0});
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto read = client->call_as<bytes_result>(device, "read_mem", register_address, std::uint64_t{4},
                                                        std::uint32_t{0}, std::uint64_t{0});
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (!read || !*read) {
            state.SkipWithError("read failed");
            break;
        }
        state.SetIterationTime(took.count());
        samples.push_back(took.count() * 1e6);
    }
    report(state, samples);
    client.reset();
    program.signal(SIGTERM);
    program.wait_exit();
}

BENCHMARK(in_process_read)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(service_read)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

} // namespace

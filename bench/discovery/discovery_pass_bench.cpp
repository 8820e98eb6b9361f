// The time of one discovery pass with 1, 4 and 16 emulated cameras on one
// root hub: a first pass, which opens every camera as a USB3 Vision device
// and makes its device reference, and a pass that finds nothing new (it
// still opens and closes every device once). The emulated USB costs about
// 0.1 ms per usbfs call, far more than a real bus, so the figures show how
// the pass scales with the number of cameras rather than what it costs on
// hardware. Run it under umockdev-wrapper.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include <fmt/format.h>

#include "gds_helper/log/init_logging.h"
#include "gds_helper/property_store_map.h"
#include "u3v_device/adapter.h"
#include "u3v_device/adapter_enumerator.h"
#include "usb_camera/testbed.h"

namespace {

usb_camera::testbed* emulated_bus()
{
    static auto made = usb_camera::testbed::create();
    return made ? made->get() : nullptr;
}

// Exactly `count` cameras on the bus; the others are unplugged.
bool plug_cameras(usb_camera::testbed& bed, std::size_t count)
{
    while (bed.camera_count() < count) {
        usb_camera::camera_options options;
        options.serial_number = fmt::format("BENCH{:03}", bed.camera_count());
        bed.add_camera(options);
    }
    for (std::size_t i = 0; i < bed.camera_count(); ++i) {
        usb_camera::camera& cam = bed.camera_at(i);
        if (i >= count && cam.plugged())
            bed.unplug(cam);
        else if (i < count && !cam.plugged() && !bed.replug(cam))
            return false;
    }
    return true;
}

void quiet_logging()
{
    static const auto control = [] {
        gds_helper::property_store_map store;
        store.write_int64("log_level", 4);  // errors only
        store.write_int64("service_log_to_console", 0);
        return gds_helper::log::init_logging(store, gds_helper::log::program_log_settings, true);
    }();
}

std::size_t device_count(const u3vdrv::adapter_enumerator& driver)
{
    std::size_t count = 0;
    for (const auto& hub : driver.get_adapters())
        count += hub->get_device_info_list().size();
    return count;
}

void first_pass(benchmark::State& state)
{
    quiet_logging();
    usb_camera::testbed* bed = emulated_bus();
    const auto cameras = static_cast<std::size_t>(state.range(0));
    if (bed == nullptr || !plug_cameras(*bed, cameras)) {
        state.SkipWithError("no emulated bus: run under umockdev-wrapper");
        return;
    }
    u3vdrv::adapter_enumerator driver;
    for (auto _ : state) {
        driver.fetch_and_update_current_devices_linux();
        state.PauseTiming();
        if (device_count(driver) != cameras)
            state.SkipWithError("not every camera became a device");
        for (const auto& hub : driver.get_adapters())
            hub->clear_devices();
        state.ResumeTiming();
    }
    state.counters["cameras"] = static_cast<double>(cameras);
}

void pass_without_changes(benchmark::State& state)
{
    quiet_logging();
    usb_camera::testbed* bed = emulated_bus();
    const auto cameras = static_cast<std::size_t>(state.range(0));
    if (bed == nullptr || !plug_cameras(*bed, cameras)) {
        state.SkipWithError("no emulated bus: run under umockdev-wrapper");
        return;
    }
    u3vdrv::adapter_enumerator driver;
    driver.fetch_and_update_current_devices_linux();
    if (device_count(driver) != cameras) {
        state.SkipWithError("not every camera became a device");
        return;
    }
    for (auto _ : state)
        driver.fetch_and_update_current_devices_linux();
    state.counters["cameras"] = static_cast<double>(cameras);
}

BENCHMARK(first_pass)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(pass_without_changes)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

} // namespace

// The discovery thread, the scan pass over libusb's device list and the
// update of the adapter list.
#include "u3v_device/adapter_enumerator.h"

#include <libusb.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "gds_helper/log/log.h"
#include "gds_helper/operator_message.h"
#include "gds_helper/thread_name.h"
#include "libusb_wrapper/context.h"
#include "libusb_wrapper/device.h"
#include "gds_helper/error_code_format.h"
#include "u3v_device/adapter.h"
#include "u3v_device/device_candidate.h"
#include "u3v_device/log_channel.h"
#include "u3v_device/root_hub_info.h"

namespace u3vdrv {

namespace {

namespace level = gds_helper::log::level;

// USB allows seven tiers below the root hub.
constexpr std::size_t max_port_path = 8;

// The ports from the root hub down to the device: empty for a root hub,
// nothing when libusb cannot tell.
std::optional<std::vector<std::uint8_t>> read_port_path(const libusb_wrapper::usb_device_ptr& device)
{
    std::array<std::uint8_t, max_port_path> ports{};
    const int count = libusb_get_port_numbers(device.get(), ports.data(), static_cast<int>(ports.size()));
    if (count < 0)
        return std::nullopt;
    return std::vector<std::uint8_t>(ports.begin(), ports.begin() + count);
}

// libusb initialises on a machine without USB too and then lists nothing.
bool machine_has_usb()
{
    std::error_code ec;
    return std::filesystem::exists("/dev/bus/usb", ec) || std::filesystem::exists("/sys/bus/usb", ec);
}

} // namespace

adapter_enumerator::adapter_enumerator() : context_(libusb_wrapper::context::create()) {}

adapter_enumerator::~adapter_enumerator()
{
    stop();
}

void adapter_enumerator::start()
{
    // Said whatever the log level: a service that lists no camera must say why.
    if (!context_) {
        gds_helper::tell_operator(level::error, "No camera will be listed: libusb could not be initialised (no "
                                                "usbfs at /dev/bus/usb); the service runs without USB adapters.");
        return;
    }
    if (!machine_has_usb())
        gds_helper::tell_operator(level::error, "No camera will be listed: this machine has no USB (neither "
                                                "/dev/bus/usb nor /sys/bus/usb exists); the service runs without "
                                                "USB adapters.");
    // Only one thread may hold the context's hot-plug registration.
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
    thread_ = std::jthread([this](std::stop_token stop) { thread_main_linux(stop); });
}

void adapter_enumerator::stop()
{
    std::jthread thread = std::move(thread_);
    if (thread.joinable()) {
        thread.request_stop();
        thread.join();
    }
    // Outside the lock, as the updates (see fetch_and_update_current_devices_linux).
    for (const auto& each : get_adapters())
        each->clear_devices();
}

std::vector<std::shared_ptr<adapter>> adapter_enumerator::get_adapters() const
{
    std::lock_guard lock(mutex_);
    return adapters_;
}

void adapter_enumerator::thread_main_linux(std::stop_token stop)
{
    gds_helper::set_thread_name("u3v-adapter-dsc");
    std::mutex signal_mutex;
    bool rescan = false;
    std::condition_variable_any wake;
    // Runs on the context's event thread: it only wakes this one.
    context_->set_hotplug_callback([&](const libusb_wrapper::usb_device_ptr&, bool) {
        std::lock_guard lock(signal_mutex);
        rescan = true;
        wake.notify_all();
    });
    while (!stop.stop_requested()) {
        try {
            fetch_and_update_current_devices_linux();
        } catch (const std::exception& failure) {
            GDS_LOG(level::error, log_channel, "Device discovery pass failed: {}", failure.what());
        }
        std::unique_lock lock(signal_mutex);
        wake.wait(lock, stop, [&] { return rescan; });
        rescan = false;
    }
    // Afterwards no callback runs any more: the locals above may go.
    context_->set_hotplug_callback({});
}

void adapter_enumerator::fetch_and_update_current_devices_linux()
{
    if (!context_) {
        GDS_LOG(level::error, log_channel, "Failed to fetch device list. Err: {}",
                std::make_error_code(std::errc::not_connected));
        return;
    }
    auto devices = context_->get_device_list();
    if (!devices) {
        GDS_LOG(level::error, log_channel, "Failed to fetch device list. Err: {}",
                devices.error());
        return;
    }
    std::map<std::uint8_t, std::vector<device_candidate>> candidates_by_bus;
    std::vector<adapter_info> root_hubs;
    for (const libusb_wrapper::usb_device_ptr& device : *devices) {
        const auto ports = read_port_path(device);
        if (!ports)
            continue;
        const std::uint8_t bus = device.bus_number();
        const auto descriptor = device.device_descriptor();
        const std::uint16_t vendor_id = descriptor ? descriptor->idVendor : 0;
        const std::uint16_t product_id = descriptor ? descriptor->idProduct : 0;
        if (ports->empty()) {
            root_hubs.push_back(make_root_hub_info(bus, vendor_id, product_id));
        } else if (auto opened = device.open()) {
            candidates_by_bus[bus].push_back(
                {device.location_text(), std::make_shared<libusb_wrapper::device>(std::move(*opened))});
        }
        GDS_LOG(level::trace, log_channel, "bus:{}, ven:{:4x}, prod:{:4x} port-num:[{}]", bus, vendor_id, product_id,
                fmt::join(*ports, ", "));
    }
    if (root_hubs.empty()) {
        for (const auto& [bus, candidates] : candidates_by_bus)
            root_hubs.push_back(make_root_hub_info(bus, 0, 0));
    }
    update_adapter_list(root_hubs);

    // Updated outside the lock: a device that left tells its listeners, and
    // what they let go of (a client connection's last reference, whose close
    // waits for its running calls) must not wait while a call that asks for
    // the adapters waits for this lock. Only this thread changes the list.
    for (const auto& each : get_adapters()) {
        const auto found = candidates_by_bus.find(static_cast<std::uint8_t>(each->bus_number()));
        if (found != candidates_by_bus.end())
            each->update_from_device_list(found->second);
        else
            each->update_from_device_list({});
    }
}

void adapter_enumerator::update_adapter_list(const std::vector<adapter_info>& infos)
{
    std::vector<std::shared_ptr<adapter>> removed;
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        std::vector<std::shared_ptr<adapter>> updated;
        for (const adapter_info& info : infos) {
            const bool listed = std::any_of(adapters_.begin(), adapters_.end(),
                                            [&](const auto& existing) { return existing->id() == info.id; });
            if (listed)
                continue;
            auto added = std::make_shared<adapter>(info);
            GDS_LOG(level::info, log_channel, "Adapter added '{}', '{}'", added->id(), added->display_name());
            updated.push_back(std::move(added));
            changed = true;
        }
        for (auto& existing : adapters_) {
            const bool kept = std::any_of(infos.begin(), infos.end(),
                                          [&](const adapter_info& info) { return info.id == existing->id(); });
            if (kept) {
                updated.push_back(std::move(existing));
            } else {
                removed.push_back(std::move(existing));
                changed = true;
            }
        }
        adapters_ = std::move(updated);
    }
    for (const auto& each : removed) {
        each->clear_devices();
        GDS_LOG(level::info, log_channel, "Adapter removed '{}'", each->id());
    }
    removed.clear();
    if (changed)
        adapter_listeners_.notify();
}

} // namespace u3vdrv

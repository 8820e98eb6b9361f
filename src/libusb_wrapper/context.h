// A libusb context with the thread that runs its event handling, and its
// hot-plug registration. Every asynchronous transfer completion and every
// hot-plug callback of the context runs on that thread
// ("u3v-libusb-handle-ev"). Owned by its creator; devices, handles,
// transfers and guards made from it must be gone before it is destroyed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "libusb_wrapper/usb_device_ptr.h"
#include "libusb_wrapper/usb_expected.h"

namespace libusb_wrapper {

class device;

class context {
public:
    // Called on the event thread with the device and whether it left (true)
    // or arrived (false). It must not set or clear the hot-plug function. An
    // exception it throws is logged; the registration stays.
    using hotplug_function = std::function<void(const usb_device_ptr& dev, bool left)>;

    // Empty when libusb_init fails.
    static std::unique_ptr<context> create();

    // Takes over ctx; installs the log callback and starts the event thread.
    explicit context(libusb_context* ctx);
    context(const context&) = delete;
    context& operator=(const context&) = delete;
    ~context();

    libusb_context* native_handle() const noexcept { return ctx_; }

    // A non-empty function registers the hot-plug callback (arrivals and
    // departures, devices already present are not reported); it fails with
    // permission_denied when one is already set. An empty function removes it.
    std::error_code set_hotplug_callback(hotplug_function function);

    expected<std::vector<usb_device_ptr>> get_device_list() const;
    // The first device with these ids whose serial-number text equals serial
    // byte for byte; an empty serial also matches an unreadable one. When none
    // matches and the system refused to open a device of these ids (its node
    // not writable for this process), the answer is permission_denied rather
    // than "not found"; else, when the read of a device's serial number
    // timed out, the answer is timed_out. `failed_node`, when given, receives the node
    // ("/dev/bus/usb/BBB/DDD") of the device the answer is about.
    expected<device> open_device_by_serial(std::uint16_t vendor_id, std::uint16_t product_id, std::string_view serial,
                                           std::string* failed_node = nullptr) const;

private:
    static int LIBUSB_CALL on_hotplug(libusb_context* ctx, libusb_device* dev, libusb_hotplug_event event,
                                      void* user_data) noexcept;
    void thread_main(std::stop_token stop);

    libusb_context* ctx_;
    int hotplug_handle_ = 0;
    std::mutex hotplug_mutex_;
    hotplug_function hotplug_function_;
    std::jthread event_thread_;
};

} // namespace libusb_wrapper

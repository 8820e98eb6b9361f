// The libusb context, its event thread and hot-plug registration.
#include "libusb_wrapper/context.h"

#include <optional>
#include <utility>

#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"
#include "gds_helper/thread_name.h"
#include "libusb_wrapper/device.h"
#include "libusb_wrapper/escaped_exception.h"
#include "gds_helper/error_code_format.h"
#include "libusb_wrapper/event_loop.h"
#include "libusb_wrapper/libusb_error.h"
#include "libusb_wrapper/libusb_log.h"
#include "libusb_wrapper/sync_transfer.h"

namespace libusb_wrapper {

namespace {

// libusb calls this from its own C code, through which no exception may pass, and one leaving a
// noexcept function would end the process; so whatever the forwarding throws is caught and logged
// here.
void LIBUSB_CALL on_libusb_log(libusb_context* ctx, enum libusb_log_level level, const char* message) noexcept
{
    try {
        forward_libusb_message(ctx, level, message);
    } catch (...) {
        log_escaped_exception("libusb log callback");
    }
}

} // namespace

// Returns null when libusb cannot be initialised, so callers must check the pointer. On success
// the new object owns ctx and its destructor exits it.
std::unique_ptr<context> context::create()
{
    libusb_context* ctx = nullptr;
    if (const int result = libusb_init(&ctx); result != LIBUSB_SUCCESS) {
        GDS_LOG_LIMITED(gds_helper::log::level::warn, gds_helper::log::channel::def, "libusb_init failed: {}",
                        libusb_error_name(result));
        return {};
    }
    return std::make_unique<context>(ctx);
}

context::context(libusb_context* ctx) : ctx_(ctx)
{
    // Installed before the event thread starts, so that messages logged from that thread already
    // reach the callback. It applies to this context only, not to the whole process.
    libusb_set_log_cb(ctx_, on_libusb_log, LIBUSB_LOG_CB_CONTEXT);
    event_thread_ = std::jthread([this](std::stop_token stop) { thread_main(stop); });
}

context::~context()
{
    // The stop is requested before the interrupt: a loop woken the other way round could find no
    // stop yet and block in libusb again, holding up the join.
    event_thread_.request_stop();
    // No lock: a hot-plug callback running now holds it and must be allowed to finish.
    if (hotplug_function_)
        libusb_hotplug_deregister_callback(ctx_, hotplug_handle_);
    libusb_interrupt_event_handler(ctx_);
    // The thread must have ended before the function is cleared without the lock and before
    // libusb_exit frees the context it handles events on.
    if (event_thread_.joinable())
        event_thread_.join();
    hotplug_function_ = nullptr;
    libusb_exit(ctx_);
}

// Body of the event thread. Transfer completions and hot-plug callbacks run inside the libusb call
// below, so a slow one delays all the others of this context.
void context::thread_main(std::stop_token stop)
{
    gds_helper::set_thread_name("u3v-libusb-handle-ev");
    mark_event_thread();
    run_event_loop(
        stop, [this] { return libusb_handle_events_completed(ctx_, nullptr); },
        [](int result) {
            GDS_LOG(gds_helper::log::level::warn, gds_helper::log::channel::def, "libusb_handle_events returned: {}",
                    libusb_error_to_errc(result));
        },
        event_failure_backoff);
}

int LIBUSB_CALL context::on_hotplug(libusb_context* /*ctx*/, libusb_device* dev, libusb_hotplug_event event,
                                    void* user_data) noexcept
{
    try {
        auto* self = static_cast<context*>(user_data);
        const usb_device_ptr device_ref(dev);
        // Held for the whole call, so set_hotplug_callback on another thread cannot replace or
        // destroy the function while it runs.
        std::lock_guard lock(self->hotplug_mutex_);
        // The flag is true for a device that left and false for one that arrived.
        if (self->hotplug_function_)
            self->hotplug_function_(device_ref, event == LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT);
    } catch (...) {
        log_escaped_exception("Hot-plug callback");
    }
    // 0 keeps the registration, also after a failed callback.
    return 0;
}

// A non-empty function registers, an empty one unregisters. A second function is refused with
// permission_denied until the first is cleared; clearing when none is set succeeds.
std::error_code context::set_hotplug_callback(hotplug_function function)
{
    std::lock_guard lock(hotplug_mutex_);
    if (function) {
        if (hotplug_function_)
            return std::make_error_code(std::errc::permission_denied);
        hotplug_function_ = std::move(function);
        // No enumerate flag is given, so devices already plugged in are not reported: they have to
        // be found with get_device_list.
        const int result = libusb_hotplug_register_callback(
            ctx_,
            static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
            static_cast<libusb_hotplug_flag>(0), LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
            LIBUSB_HOTPLUG_MATCH_ANY, on_hotplug, this, &hotplug_handle_);
        return result == LIBUSB_SUCCESS ? std::error_code() : libusb_error_to_errc(result);
    }
    if (hotplug_function_) {
        libusb_hotplug_deregister_callback(ctx_, hotplug_handle_);
        // An event already waiting for the mutex finds the function empty afterwards and is
        // dropped.
        hotplug_function_ = nullptr;
    }
    return {};
}

expected<std::vector<usb_device_ptr>> context::get_device_list() const
{
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(ctx_, &list);
    // A negative count is a libusb error code, and no list was allocated that would need freeing.
    if (count < 0)
        return std::unexpected(libusb_error_to_errc(static_cast<int>(count)));
    std::vector<usb_device_ptr> devices;
    devices.reserve(static_cast<std::size_t>(count));
    for (ssize_t i = 0; i < count; ++i) {
        if (list[i] != nullptr)
            devices.emplace_back(list[i]);
    }
    // The 1 also drops the list's own reference on each device, so the returned entries must not
    // depend on it.
    libusb_free_device_list(list, 1);
    return devices;
}

// The first match in list order wins, whatever failed before it. Without one, a refused device is
// reported ahead of one that timed out, and not found comes last: if A times out and B is refused,
// the caller gets the access error and B's node. failed_node may be null and is written only in
// those two cases.
expected<device> context::open_device_by_serial(std::uint16_t vendor_id, std::uint16_t product_id,
                                                std::string_view serial, std::string* failed_node) const
{
    auto devices = get_device_list();
    if (!devices)
        return std::unexpected(devices.error());
    // Its serial number cannot be read without opening it, so a device the
    // system refused may be the one asked for: that refusal is the answer
    // when no other device matches. So is a device whose serial number read
    // timed out: it is there, and may be the one, but did not answer.
    std::optional<usb_device_ptr> refused;
    std::optional<std::pair<usb_device_ptr, std::error_code>> unread;
    for (const auto& candidate : *devices) {
        if (candidate.vendor_id() != vendor_id || candidate.product_id() != product_id)
            continue;
        auto opened = candidate.open();
        if (!opened) {
            // Only the first refusal is kept. Other open errors are passed over, so they can end
            // as not found.
            if (opened.error() == std::errc::permission_denied && !refused)
                refused = candidate;
            continue;
        }
        const auto serial_text = opened->serial_number();
        // An unreadable serial number matches only an empty request. Asked for "123", a device
        // whose read times out does not match and is remembered below instead; asked for "", the
        // same device is returned.
        const bool matches = serial_text ? *serial_text == serial : serial.empty();
        if (matches)
            return std::move(*opened);
        if (!serial_text && serial_text.error() == std::errc::timed_out && !unread)
            unread.emplace(candidate, serial_text.error());
    }
    if (refused) {
        if (failed_node != nullptr)
            *failed_node = refused->node_path();
        return std::unexpected(libusb_error_to_errc(LIBUSB_ERROR_ACCESS));
    }
    if (unread) {
        if (failed_node != nullptr)
            *failed_node = unread->first.node_path();
        return std::unexpected(unread->second);
    }
    return std::unexpected(libusb_error_to_errc(LIBUSB_ERROR_NOT_FOUND));
}

} // namespace libusb_wrapper

// Watches a device's EVENT_ERROR while frames are acquired: a thread of its
// own waits in EventGetData on the device's error event and reports the first
// error (a camera unplugged mid-grab: -10000 "Device lost") at once through a
// callback, so that the grab ends then instead of waiting out its time.
// Owned by the acquisition; its destructor ends the wait with EventKill,
// joins the thread and unregisters the event.
#pragma once

#include "gentl_library.h"

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace gentl_consumer {

struct device_error {
    int32_t code = 0;
    std::string text;
};

class device_error_watch {
public:
    /// Registers EVENT_ERROR on `device`; without it (the producer refused)
    /// nothing is watched and registered() is false.
    device_error_watch(const gentl_library& library, GenTL::DEV_HANDLE device,
                       std::function<void(const device_error&)> on_error);
    ~device_error_watch();
    device_error_watch(const device_error_watch&) = delete;
    device_error_watch& operator=(const device_error_watch&) = delete;

    bool registered() const noexcept { return event_ != nullptr; }

private:
    void run();
    device_error read_error(const void* record, size_t size) const;

    const gentl_library& library_;
    GenTL::DEV_HANDLE device_;
    GenTL::EVENT_HANDLE event_ = nullptr;
    std::function<void(const device_error&)> on_error_;
    std::jthread waiter_;
};

} // namespace gentl_consumer

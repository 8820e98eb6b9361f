// The service's USB3 Vision driver object: owns the libusb context and the
// list of adapters (one per USB root hub), and runs the discovery thread
// "u3v-adapter-dsc". The thread makes one pass when it starts and one more
// after every burst of hot-plug events; each pass brings the adapter list and
// every adapter's device list up to date and tells the listeners.
//
// The service core makes one at backend start, calls start, and at backend
// stop calls stop and destroys it. start, stop and destruction belong to one
// thread; get_adapters and the listener lists may be used from any thread.
// Lock order: this object's mutex, then an adapter's, then a device
// reference's. Device-list and device-lost listeners run while this object's
// mutex is held: they must not call get_adapters.
#pragma once

#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "gds_service/listener_list.h"
#include "u3v_device/adapter_info.h"

namespace libusb_wrapper {
class context;
}

namespace u3vdrv {

class adapter;

class adapter_enumerator {
public:
    // Creates the libusb context and its event thread; without libusb the
    // object holds no context and never discovers anything.
    adapter_enumerator();
    // Stops discovery and drops every device (marked lost) before the
    // context goes: the devices' USB handles belong to it.
    ~adapter_enumerator();
    adapter_enumerator(const adapter_enumerator&) = delete;
    adapter_enumerator& operator=(const adapter_enumerator&) = delete;

    // Starts the discovery thread; a running one is stopped and joined first.
    void start();
    // Stops and joins the discovery thread, then marks every device lost and
    // drops it. The adapters stay; no listener is called.
    void stop();

    // The adapters, newest first.
    std::vector<std::shared_ptr<adapter>> get_adapters() const;
    // Called after the adapter list changed, on the discovery thread.
    gds_service::listener_list& adapter_listeners() noexcept { return adapter_listeners_; }
    // The context discovery runs on; null when libusb could not start.
    libusb_wrapper::context* usb_context() const noexcept { return context_.get(); }

    // One discovery pass. The discovery thread runs it; benchmarks and tests
    // may run it by hand on an object that was not started.
    void fetch_and_update_current_devices_linux();

private:
    void thread_main_linux(std::stop_token stop);
    void update_adapter_list(const std::vector<adapter_info>& infos);

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<adapter>> adapters_;
    std::unique_ptr<libusb_wrapper::context> context_;
    gds_service::listener_list adapter_listeners_;
    std::jthread thread_;
};

} // namespace u3vdrv

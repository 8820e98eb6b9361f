// A stand-in for the USB3 Vision layer's system factory: it defines
// u3vdrv::gentl::create_system_factory for test programs and test producer
// files, and makes small systems that answer the few calls the core's tests
// need. What the next factory does (fail, install loggers, make systems that
// throw) is set through factory_options; the counters show what the core
// asked of it.
#pragma once

#include "gentl_producer/Error.h"
#include "gentl_producer/ISystemFactory.h"
#include "gentl_producer/TransportLayerInfo.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace spdlog {
class logger;
}

namespace gentl_test {

/// What a test system does when asked for its interface count.
enum class system_fault {
    none,
    throw_bad_alloc,
    throw_runtime_error,
};

struct factory_options {
    /// create_system_factory returns no factory at all.
    bool create_no_factory = false;
    /// make_system fails with this error.
    std::optional<GenTL::Error> make_system_failure;
    /// Interfaces the systems list ("if0", "if1", …).
    uint32_t interface_count = 2;
    system_fault fault = system_fault::none;
    /// The interfaces the systems open fail their device-list updates with this error.
    std::optional<GenTL::Error> interface_device_list_failure;
    /// The devices every interface lists.
    std::vector<std::string> device_ids{"dev0", "dev1"};
    /// Installed through set_loggers and set_trace_mask when the factory is built.
    std::shared_ptr<spdlog::logger> general_logger;
    std::shared_ptr<spdlog::logger> api_trace_logger;
    int32_t trace_mask = 0;
    /// Streams fill buffers on their own thread; false: only when a test calls fill_one().
    bool streams_fill_automatically = true;
    /// Devices keep one stream object for every open, as the USB3 Vision device does.
    bool devices_keep_streams = false;
};

/// Options for the factories built from now on (the current one keeps its own).
void set_factory_options(const factory_options& options);
/// Back to the defaults above.
void reset_factory_options();

struct factory_counters {
    std::atomic<int> factories_built{0};
    std::atomic<int> factories_destroyed{0};
    std::atomic<int> systems_made{0};
    std::atomic<int> systems_destroyed{0};
    std::atomic<int> interface_list_updates{0};
    std::atomic<int> close_all_interfaces{0};
};
factory_counters& counters();
/// Zeroes every counter.
void reset_counters();

/// The transport-layer description every test factory carries.
const GenTL::Producer::TransportLayerInfo& test_transport_layer_info();

class test_system_factory final : public GenTL::Producer::ISystemFactory {
public:
    explicit test_system_factory(const factory_options& options);
    ~test_system_factory() override;

    const GenTL::Producer::TransportLayerInfo& transport_layer_info() const override;
    GenTL::Expected<std::shared_ptr<GenTL::Producer::ISystem>> make_system() override;

private:
    factory_options options_;
};

} // namespace gentl_test

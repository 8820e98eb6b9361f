// The test factory, its options and counters, and the creation function the
// core calls.
#include "test_system_factory.h"

#include "test_device.h"
#include "test_stream.h"

#include "gentl_producer/ApiTrace.h"
#include "gentl_producer/SystemFactoryCreation.h"

#include "test_system.h"

#include <mutex>

namespace gentl_test {
namespace {

std::mutex g_options_mutex;
// Hands out a bare reference, so callers must hold g_options_mutex for as long as they use it. The
// local static starts out with the default options on first use.
factory_options& pending_options()
{
    static factory_options options;
    return options;
}

} // namespace

void set_factory_options(const factory_options& options)
{
    std::lock_guard lock(g_options_mutex);
    pending_options() = options;
}

void reset_factory_options()
{
    set_factory_options(factory_options{});
}

factory_counters& counters()
{
    // One set for the whole process, so the destructors of systems and factories can still count
    // after the objects that made them are gone.
    static factory_counters all;
    return all;
}

void reset_counters()
{
    factory_counters& all = counters();
    // Each counter is zeroed on its own, not all in one step, so reset while no other thread is
    // counting. A counter added to the struct must be added to this list too.
    for (std::atomic<int>* counter : {&all.factories_built, &all.factories_destroyed, &all.systems_made,
                                      &all.systems_destroyed, &all.interface_list_updates, &all.close_all_interfaces})
        counter->store(0);
}

const GenTL::Producer::TransportLayerInfo& test_transport_layer_info()
{
    static const GenTL::Producer::TransportLayerInfo info{
        .id = "orv-gentl-test",
        .vendor_name = "Test Vendor",
        .model_name = "Test Model",
        .version = "1.0.0",
        .tl_type = "U3V",
        .display_name = "Test Producer",
    };
    return info;
}

test_system_factory::test_system_factory(const factory_options& options) : options_(options)
{
    // These settings go beyond this factory: the stream and device modes are process-wide, so the
    // factory built last also decides them for devices and streams opened later through an older
    // factory's systems.
    GenTL::Producer::set_loggers(options_.general_logger, options_.api_trace_logger);
    GenTL::Producer::set_trace_mask(options_.trace_mask);
    set_streams_fill_automatically(options_.streams_fill_automatically);
    set_devices_keep_streams(options_.devices_keep_streams);
    ++counters().factories_built;
}

test_system_factory::~test_system_factory()
{
    ++counters().factories_destroyed;
}

const GenTL::Producer::TransportLayerInfo& test_system_factory::transport_layer_info() const
{
    return test_transport_layer_info();
}

GenTL::Expected<std::shared_ptr<GenTL::Producer::ISystem>> test_system_factory::make_system()
{
    // The failure stays set, so every call on this factory fails, and none of them adds to
    // systems_made.
    if (options_.make_system_failure)
        return std::unexpected(*options_.make_system_failure);
    ++counters().systems_made;
    return std::make_shared<test_system>(transport_layer_info(), options_);
}

} // namespace gentl_test

GenTL::Producer::ISystemFactory* u3vdrv::gentl::create_system_factory()
{
    gentl_test::factory_options options;
    {
        // Copies the options under the lock and builds the factory after releasing it. Later
        // changes to the pending options therefore do not reach this factory.
        std::lock_guard lock(gentl_test::g_options_mutex);
        options = gentl_test::pending_options();
    }
    if (options.create_no_factory)
        return nullptr;
    return new gentl_test::test_system_factory(options);
}

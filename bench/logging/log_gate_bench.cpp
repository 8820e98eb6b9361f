// The cost of a log call that the level gate turns away (the common case for
// tracing channels), next to one that is formatted and written to no sink.
#include "gds_helper/log/init_logging.h"
#include "gds_helper/log/log.h"
#include "gds_helper/property_store_map.h"

#include <benchmark/benchmark.h>

namespace {

using namespace gds_helper::log;

std::shared_ptr<log_control> set_up(int level)
{
    gds_helper::property_store_map store;
    store.write_int64("log_level", level);
    store.write_int64("service_log_to_console", 0);
    return init_logging(store, program_log_settings, true);
}

void disabled_default_channel(benchmark::State& state)
{
    auto control = set_up(level::critical);
    int value = 0;
    for (auto _ : state) {
        GDS_LOG(level::debug, channel::def, "{} read {} bytes at {:#x}", "cam0", value, 0x1000);
        benchmark::DoNotOptimize(++value);
    }
}
BENCHMARK(disabled_default_channel);

void disabled_tracing_channel(benchmark::State& state)
{
    auto control = set_up(level::critical);
    int value = 0;
    for (auto _ : state) {
        GDS_LOG(level::trace, channel::usb, "{} read {} bytes at {:#x}", "cam0", value, 0x1000);
        benchmark::DoNotOptimize(++value);
    }
}
BENCHMARK(disabled_tracing_channel);

void enabled_call_without_sinks(benchmark::State& state)
{
    auto control = set_up(level::trace);
    int value = 0;
    for (auto _ : state) {
        GDS_LOG(level::debug, channel::def, "{} read {} bytes at {:#x}", "cam0", value, 0x1000);
        benchmark::DoNotOptimize(++value);
    }
}
BENCHMARK(enabled_call_without_sinks);

} // namespace

// The logging set-up of both programs: reads levels, flush level, console
// switch and log file from the settings store and builds the channel table,
// its sinks and the GenICam parser's log hook. Called once per process on one
// thread before other threads log; calling it again (the producer library
// initialised a second time) replaces the loggers and sinks of the first call.
#pragma once

#include "gds_helper/log/log_control.h"

#include <memory>
#include <string_view>

namespace gds_helper {
class property_store_ro;
}

namespace gds_helper::log {

/// The whole set-up for the service (is_service) or the producer group of `settings`.
std::shared_ptr<log_control> init_logging(const property_store_ro& store, const log_settings& settings,
                                          bool is_service);

/// The key's value when it reads and its low 32 bits, unsigned, are at most 7;
/// otherwise `default_level`.
int read_level(const property_store_ro& store, std::string_view key, int default_level);

/// Makes the default logger "name" on channel 0, writing into the distribution
/// sink. A level of 7 leaves spdlog's initial level; the flush level is set as given.
void create_default_logger(std::string_view name, int level, int flush_level);

} // namespace gds_helper::log

// The process-wide table of logger channels behind the log gate: sixteen slots,
// the initialised flag and the one distribution sink that every channel logger
// writes into. The set-up (init_logging) fills it once per process before other
// threads log; afterwards it is read without locks. Only a new set-up replaces
// or empties slots, and a logger taken out of its slot is kept alive until the
// process exits, so a logger pointer handed out by the gate never dangles.
#pragma once

#include <memory>
#include <mutex>

namespace spdlog {
class logger;
namespace sinks {
template <typename Mutex>
class dist_sink;
}
} // namespace spdlog

namespace gds_helper::log {

using distribution_sink = spdlog::sinks::dist_sink<std::mutex>;

/// The shared distribution sink, made on first use (thread-safe) and never replaced.
const std::shared_ptr<distribution_sink>& get_distribution_sink();

/// A copy of the channel's slot, which may be empty; no fallback to channel 0.
/// Before set-up: spdlog's default logger.
std::shared_ptr<spdlog::logger> get_logger(int channel);
/// The channel's logger, else channel 0's (which may be null).
/// Before set-up: spdlog's default logger.
spdlog::logger* get_logger_raw(int channel) noexcept;
/// Stores the logger into the slot and marks the table initialised. Must not
/// race with readers: called during set-up only. Channels outside 0..15 are ignored.
void set_logger(int channel, std::shared_ptr<spdlog::logger> logger);
/// Empties every slot for a new set-up, which then fills the table afresh; the
/// table stays initialised (the gate finds no logger until the new ones are set).
void clear_loggers();
/// Sets the flush level of every channel's logger (channel 0's for an empty
/// slot); before set-up, of spdlog's default logger.
void set_flush_level(int level);
/// Registers the logger in spdlog's registry under its name, replacing one of
/// that name left there by an earlier set-up of this process.
void register_logger_replacing(const std::shared_ptr<spdlog::logger>& logger);
/// True once the first logger has been stored.
bool is_logging_initialised() noexcept;

} // namespace gds_helper::log

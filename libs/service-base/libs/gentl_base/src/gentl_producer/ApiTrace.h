// The producer's two loggers and the trace mask, and the three lines of the
// call trace. The mask selects what goes to the API-trace logger: bit 0 the
// call trace of every entry point, bit 1 the data stream's buffer trace.
// Loggers handed in are kept alive for the rest of the process, so a logger
// pointer a reader got never dangles; reads take no lock and no reference.
#pragma once

#include "gentl_producer/Error.h"

#include <cstdint>
#include <memory>
#include <source_location>
#include <string_view>

namespace spdlog {
class logger;
}

namespace GenTL::Producer {

namespace trace_bits {
inline constexpr int32_t api_calls = 1;
inline constexpr int32_t buffers = 2;
} // namespace trace_bits

/// Replaces the general and the API-trace logger (either may be null: no logging).
void set_loggers(std::shared_ptr<spdlog::logger> general, std::shared_ptr<spdlog::logger> api_trace);
void set_trace_mask(int32_t mask) noexcept;
int32_t trace_mask() noexcept;

/// The API-trace logger when the mask shares a bit with `bits` and the logger
/// takes `level` (spdlog numbering); otherwise null.
spdlog::logger* api_trace_logger(int32_t bits, int32_t level) noexcept;
/// The general logger when it takes `level`; otherwise null.
spdlog::logger* general_logger(int32_t level) noexcept;
/// Whether the logger takes `level`; lets callers skip building a text.
bool logger_takes(const spdlog::logger& logger, int32_t level) noexcept;

/// ">> {function}( {arguments} );" at trace level.
void trace_api_enter(spdlog::logger& logger, std::string_view function, std::string_view arguments,
                     const std::source_location& where);
/// "<< {function}( ... ) FAILED with error ({code}: '{text or name}')" at info level.
void trace_api_failed(spdlog::logger& logger, std::string_view function, const Error& error,
                      const std::source_location& where);
/// "<< {function}( {outputs} ) SUCCEEDED" at trace level.
void trace_api_succeeded(spdlog::logger& logger, std::string_view function, std::string_view outputs,
                         const std::source_location& where);

/// For failures an export finds itself: the FAILED line when the call trace is
/// on, then the error stored as this thread's last error; returns its code.
int32_t log_return_failure(const Error& error, std::string_view function,
                           const std::source_location& where = std::source_location::current()) noexcept;

} // namespace GenTL::Producer

// Logger slots, trace mask and the call-trace lines.
#include "gentl_producer/ApiTrace.h"

#include "gentl_producer/ErrorNames.h"
#include "gentl_producer/LastError.h"
#include "gentl_producer/LibraryState.h"
#include "gds_helper/log/log.h"

#include <spdlog/logger.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace GenTL::Producer {
namespace {

std::atomic<spdlog::logger*> g_general_logger{nullptr};
std::atomic<spdlog::logger*> g_api_trace_logger{nullptr};
std::atomic<int32_t> g_trace_mask{0};

// Every logger ever installed stays owned here while the library is loaded:
// a call on another thread may still be writing through the pointer it read.
std::mutex g_retained_mutex;
std::vector<std::shared_ptr<spdlog::logger>> g_retained_loggers; // guarded by g_retained_mutex

std::vector<std::shared_ptr<spdlog::logger>>& retained_loggers()
{
    return g_retained_loggers;
}

// At unload (or process end) after the consumer closed the library nothing
// logs any more: the loggers are let go. Otherwise they stay, as threads of a
// consumer that exits without closing may still be inside a call.
struct RetainUnlessClosed {
    RetainUnlessClosed() = default;
    RetainUnlessClosed(const RetainUnlessClosed&) = delete;
    RetainUnlessClosed& operator=(const RetainUnlessClosed&) = delete;
    ~RetainUnlessClosed()
    {
        if (is_initialized()) {
            // Kept to the very end: moved where no destructor reaches them.
            static auto* const kept = new std::vector<std::shared_ptr<spdlog::logger>>();
            std::lock_guard lock(g_retained_mutex);
            kept->swap(g_retained_loggers);
        }
    }
};
// Declared after the vector, so destroyed before it.
const RetainUnlessClosed g_retain_unless_closed;

spdlog::logger* retain(std::shared_ptr<spdlog::logger> logger)
{
    spdlog::logger* raw = logger.get();
    if (raw == nullptr)
        return nullptr;
    std::lock_guard lock(g_retained_mutex);
    auto& loggers = retained_loggers();
    if (std::none_of(loggers.begin(), loggers.end(), [raw](const auto& kept) { return kept.get() == raw; }))
        loggers.push_back(std::move(logger));
    return raw;
}

spdlog::source_loc to_source_loc(const std::source_location& where)
{
    return {where.file_name(), static_cast<int>(where.line()), where.function_name()};
}

} // namespace

void set_loggers(std::shared_ptr<spdlog::logger> general, std::shared_ptr<spdlog::logger> api_trace)
{
    g_general_logger.store(retain(std::move(general)), std::memory_order_release);
    g_api_trace_logger.store(retain(std::move(api_trace)), std::memory_order_release);
}

void set_trace_mask(int32_t mask) noexcept
{
    g_trace_mask.store(mask, std::memory_order_relaxed);
}

int32_t trace_mask() noexcept
{
    return g_trace_mask.load(std::memory_order_relaxed);
}

spdlog::logger* api_trace_logger(int32_t bits, int32_t level) noexcept
{
    if ((g_trace_mask.load(std::memory_order_relaxed) & bits) == 0)
        return nullptr;
    spdlog::logger* logger = g_api_trace_logger.load(std::memory_order_acquire);
    if (logger == nullptr || !logger->should_log(static_cast<spdlog::level::level_enum>(level)))
        return nullptr;
    return logger;
}

spdlog::logger* general_logger(int32_t level) noexcept
{
    spdlog::logger* logger = g_general_logger.load(std::memory_order_acquire);
    if (logger == nullptr || !logger->should_log(static_cast<spdlog::level::level_enum>(level)))
        return nullptr;
    return logger;
}

bool logger_takes(const spdlog::logger& logger, int32_t level) noexcept
{
    return logger.should_log(static_cast<spdlog::level::level_enum>(level));
}

void trace_api_enter(spdlog::logger& logger, std::string_view function, std::string_view arguments,
                     const std::source_location& where)
{
    logger.log(to_source_loc(where), spdlog::level::trace, ">> {}( {} );", function, arguments);
}

void trace_api_failed(spdlog::logger& logger, std::string_view function, const Error& error,
                      const std::source_location& where)
{
    if (error.message.empty())
        logger.log(to_source_loc(where), spdlog::level::info, "<< {}( ... ) FAILED with error ({}: '{}')", function,
                   error.code, get_error_name(error.code));
    else
        logger.log(to_source_loc(where), spdlog::level::info, "<< {}( ... ) FAILED with error ({}: '{}')", function,
                   error.code, error.message);
}

void trace_api_succeeded(spdlog::logger& logger, std::string_view function, std::string_view outputs,
                         const std::source_location& where)
{
    logger.log(to_source_loc(where), spdlog::level::trace, "<< {}( {} ) SUCCEEDED", function, outputs);
}

int32_t log_return_failure(const Error& error, std::string_view function, const std::source_location& where) noexcept
{
    try {
        if (spdlog::logger* logger = api_trace_logger(trace_bits::api_calls, gds_helper::log::level::info))
            trace_api_failed(*logger, function, error, where);
    } catch (...) {
        // A trace line that cannot be written must not change the result.
    }
    return store_last_error(error);
}

} // namespace GenTL::Producer

// The channel table and the log gate. The gate reads only atomics that are
// constant-initialised, so it works from the first instruction of the process
// to its last and never takes a lock or a reference count; the shared pointers
// that own the loggers live beside it.
#include "gds_helper/log/logging_state.h"

#include "gds_helper/log/log.h"

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

#include <array>
#include <atomic>
#include <vector>

namespace gds_helper::log {

namespace {

constinit std::atomic<bool> g_initialised{false};
constinit std::array<std::atomic<spdlog::logger*>, channel::count> g_slots{};

struct owned_loggers {
    // Log calls from destructors that run after this one find no logger.
    ~owned_loggers()
    {
        for (auto& slot : g_slots)
            slot.store(nullptr, std::memory_order_release);
    }

    std::mutex mutex;
    std::array<std::shared_ptr<spdlog::logger>, channel::count> slots;
    // Loggers taken out by a later set-up: a thread may still hold the raw
    // pointer the gate gave it, so they stay alive until the process ends.
    std::vector<std::shared_ptr<spdlog::logger>> retired;
};

owned_loggers& owned()
{
    static owned_loggers loggers;
    return loggers;
}

bool valid_channel(int ch) noexcept
{
    return ch >= 0 && ch < channel::count;
}

spdlog::logger* slot_or_default(int ch) noexcept
{
    spdlog::logger* logger = valid_channel(ch) ? g_slots[static_cast<size_t>(ch)].load(std::memory_order_acquire) : nullptr;
    if (logger == nullptr)
        logger = g_slots[0].load(std::memory_order_acquire);
    return logger;
}

} // namespace

const std::shared_ptr<distribution_sink>& get_distribution_sink()
{
    static const std::shared_ptr<distribution_sink> sink = std::make_shared<distribution_sink>();
    return sink;
}

spdlog::logger* get_logger_if_enabled(int level, int ch) noexcept
{
    spdlog::logger* logger = g_initialised.load(std::memory_order_acquire) ? slot_or_default(ch)
                                                                          : spdlog::default_logger_raw();
    if (logger == nullptr || level < static_cast<int>(logger->level()))
        return nullptr;
    return logger;
}

std::shared_ptr<spdlog::logger> get_logger(int ch)
{
    if (!g_initialised.load(std::memory_order_acquire))
        return spdlog::default_logger();
    if (!valid_channel(ch))
        return nullptr;
    auto& loggers = owned();
    std::lock_guard lock(loggers.mutex);
    return loggers.slots[static_cast<size_t>(ch)];
}

spdlog::logger* get_logger_raw(int ch) noexcept
{
    if (!g_initialised.load(std::memory_order_acquire))
        return spdlog::default_logger_raw();
    return slot_or_default(ch);
}

void set_logger(int ch, std::shared_ptr<spdlog::logger> logger)
{
    if (!valid_channel(ch))
        return;
    auto& loggers = owned();
    std::lock_guard lock(loggers.mutex);
    auto& slot = loggers.slots[static_cast<size_t>(ch)];
    if (slot && slot != logger)
        loggers.retired.push_back(slot);
    g_slots[static_cast<size_t>(ch)].store(logger.get(), std::memory_order_release);
    slot = std::move(logger);
    g_initialised.store(true, std::memory_order_release);
}

void clear_loggers()
{
    auto& loggers = owned();
    std::lock_guard lock(loggers.mutex);
    for (size_t ch = 0; ch < loggers.slots.size(); ++ch) {
        g_slots[ch].store(nullptr, std::memory_order_release);
        if (loggers.slots[ch])
            loggers.retired.push_back(std::move(loggers.slots[ch]));
        loggers.slots[ch].reset();
    }
}

void set_flush_level(int level)
{
    const auto flush_level = static_cast<spdlog::level::level_enum>(level);
    if (!g_initialised.load(std::memory_order_acquire)) {
        if (auto* logger = spdlog::default_logger_raw())
            logger->flush_on(flush_level);
        return;
    }
    for (int ch = 0; ch < channel::count; ++ch)
        if (auto* logger = slot_or_default(ch))
            logger->flush_on(flush_level);
}

void register_logger_replacing(const std::shared_ptr<spdlog::logger>& logger)
{
    // A second set-up in one process (the producer library initialised, closed
    // and initialised again) finds its names taken; spdlog would throw.
    spdlog::drop(logger->name());
    spdlog::register_logger(logger);
}

bool is_logging_initialised() noexcept
{
    return g_initialised.load(std::memory_order_acquire);
}

} // namespace gds_helper::log

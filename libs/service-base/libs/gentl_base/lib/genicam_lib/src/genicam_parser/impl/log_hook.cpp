// The parser's log hook: the installed sink and filter, and the default sink on standard output.
#include "genicam_parser/impl/log_hook.h"

#include <cstdio>

namespace GenICam::impl {

namespace {
// Holds the process-wide sink, filter and threshold for parser messages. An installed filter
// decides alone; the threshold counts only while there is none. log_message does no filtering
// itself, so callers ask is_log_enabled first.
log_sink g_sink = &default_log_sink;
// Levels 1 and 2 pass by default, 3 does not.
int g_threshold = 2;
log_filter g_filter = nullptr;
} // namespace

void default_log_sink(const std::source_location&, int, std::string_view message)
{
    std::fwrite(message.data(), 1, message.size(), stdout);
    std::fputs("\n\n\n", stdout);
}

void set_log_handler(log_sink sink, log_filter filter)
{
    // Never left null, because log_message calls it unchecked.
    g_sink = sink != nullptr ? sink : &default_log_sink;
    g_filter = filter;
}

void set_log_handler(log_sink sink, int level)
{
    g_sink = sink != nullptr ? sink : &default_log_sink;
    g_threshold = level;
    g_filter = nullptr;
}

void set_log_level(int level)
{
    g_threshold = level;
    g_filter = nullptr;
}

bool is_log_enabled(int level)
{
    if (g_filter != nullptr)
        return g_filter(level);
    return g_threshold >= level;
}

void log_message(int level, std::string_view message, const std::source_location& where)
{
    g_sink(where, level, message);
}

} // namespace GenICam::impl

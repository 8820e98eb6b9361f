// The frame every exported GenTL function runs in: enter trace, the body (its
// initialisation check, handle lookup and one module operation), result
// trace, the failure stored as the thread's last error, the GC_ERROR code
// returned. Nothing thrown inside leaves it: an allocation failure becomes
// GC_ERR_OUT_OF_MEMORY, anything else GC_ERR_ERROR. With tracing off the
// frame builds no text and allocates nothing of its own.
#pragma once

#include "gentl_producer/ApiTrace.h"
#include "gentl_producer/Error.h"
#include "gentl_producer/LastError.h"
#include "gentl_producer/TraceText.h"
#include "gentl_producer/gentl_api.h"
#include "gds_helper/log/log.h"

#include <source_location>
#include <string_view>

namespace GenTL::Producer {

/// How an entry point departs from the ordinary frame.
enum class FrameKind {
    /// Trace, body, trace, store.
    Ordinary,
    /// Library set-up and close: a refusal is stored but not traced as FAILED.
    LibraryControl,
    /// GCGetLastError: traced like any call, but its result is never stored.
    LastErrorQuery,
    /// EventGetData: an abort (a kill or a close ending the wait, the usual
    /// way a consumer stops its acquisition loop) is traced as FAILED only at
    /// the most detailed level.
    EventWait,
};

/// The error a caught exception becomes; never throws itself.
Error error_from_current_exception() noexcept;

template <typename EnterText, typename Body, typename OutputText>
GC_ERROR call_frame(std::string_view function, const std::source_location& where, FrameKind kind,
                    EnterText&& enter_text, Body&& body, OutputText&& output_text) noexcept
{
    namespace level = gds_helper::log::level;
    try {
        if (spdlog::logger* logger = api_trace_logger(trace_bits::api_calls, level::trace)) {
            TraceText text;
            enter_text(text);
            trace_api_enter(*logger, function, text.view(), where);
        }
    } catch (...) {
        // Tracing never changes what a call does.
    }

    Error result;
    try {
        result = body();
    } catch (...) {
        result = error_from_current_exception();
    }

    try {
        if (spdlog::logger* logger = api_trace_logger(trace_bits::api_calls, level::info)) {
            if (result.failed()) {
                const bool quiet_abort = kind == FrameKind::EventWait && result.code == GC_ERR_ABORT &&
                                         !logger_takes(*logger, level::trace);
                if (kind != FrameKind::LibraryControl && !quiet_abort)
                    trace_api_failed(*logger, function, result, where);
            } else if (logger_takes(*logger, level::trace)) {
                TraceText text;
                output_text(text);
                trace_api_succeeded(*logger, function, text.view(), where);
            }
        }
    } catch (...) {
    }

    if (kind == FrameKind::LastErrorQuery)
        return result.code;
    return store_last_error(result);
}

/// For the enter or output text of a function that has none.
inline void no_trace_text(TraceText&) {}

} // namespace GenTL::Producer

/// The entry point's own source location, for its trace lines.
#define GENTL_HERE std::source_location::current()

// The library-level exports: initialisation, close, the library information,
// the last error and the two diagnostic counts.
#include "gentl_producer/CallFrame.h"
#include "gentl_producer/DebugDump.h"
#include "gentl_producer/DebugEnumNames.h"
#include "gentl_producer/LastError.h"
#include "gentl_producer/LibraryState.h"
#include "gentl_producer/TransportLayerQuery.h"
#include "gentl_producer/gentl_api.h"

namespace GenTL {

using namespace GenTL::Producer;

// Asks for exclusive initialisation, where GCInitLibShared asks for shared; the difference lies
// wholly in the state function called. Both share FrameKind::LibraryControl with GCCloseLib and
// pass no_trace_text twice, having no arguments or outputs to trace.
GC_API GCInitLib(void)
{
    return call_frame("GCInitLib", GENTL_HERE, FrameKind::LibraryControl, no_trace_text,
                      [] { return init_library_exclusive(); }, no_trace_text);
}

GC_API GCInitLibShared(void)
{
    return call_frame("GCInitLibShared", GENTL_HERE, FrameKind::LibraryControl, no_trace_text,
                      [] { return init_library_shared(); }, no_trace_text);
}

GC_API GCCloseLib(void)
{
    return call_frame("GCCloseLib", GENTL_HERE, FrameKind::LibraryControl, no_trace_text,
                      [] { return close_library(); }, no_trace_text);
}

// Runs under its own frame kind, LastErrorQuery, which no other export here uses.
GC_API GCGetLastError(GC_ERROR* piErrorCode, char* sErrText, size_t* piSize)
{
    return call_frame(
        "GCGetLastError", GENTL_HERE, FrameKind::LastErrorQuery,
        [&](TraceText& text) {
            text.pointee_enum("piErrorCode", Debug::EnumKind::GcError, piErrorCode)
                .pointer("sErrText", sErrText)
                .pointee("piSize", piSize);
        },
        [&]() -> Error {
            // Checked before the copy, so an uninitialised library leaves all three outputs
            // unwritten. The braced return is why the lambda spells out its Error return type: a
            // brace list cannot be deduced.
            if (!is_initialized())
                return {GC_ERR_NOT_INITIALIZED, std::string{}};
            return copy_last_error(piErrorCode, sErrText, piSize);
        },
        [&](TraceText& text) {
            // Here the text buffer is printed as a string; the first trace gives only its address,
            // as the caller need not have filled it.
            text.pointee_enum("piErrorCode", Debug::EnumKind::GcError, piErrorCode)
                .string("sErrText", sErrText)
                .pointee("piSize", piSize);
        });
}

GC_API GCGetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    return call_frame(
        "GCGetInfo", GENTL_HERE, FrameKind::Ordinary,
        [&](TraceText& text) {
            text.item(Debug::dump_get_info_args(Debug::EnumKind::TlInfoCmd, iInfoCmd, piType, pBuffer, piSize));
        },
        [&] { return query_library_info(iInfoCmd, piType, pBuffer, piSize); },
        [&](TraceText& text) {
            // The buffer is untyped, so its dump needs the type reported through piType to
            // interpret the bytes.
            text.pointee_enum("piType", Debug::EnumKind::InfoDatatype, piType)
                .item(Debug::dump_void_ptr("Debug::dump_void_ptr(pBuffer, piType)", pBuffer, piType))
                .pointee("piSize", piSize);
        });
}

size_t HandleMapCount(void)
{
    // There is no call_frame around this export and its result is a count, not an error code, so
    // exceptions are stopped here and become 0. A caller cannot tell that 0 from an empty map or
    // an uninitialised library.
    try {
        // The null test must come first: handle_map() is evaluated only when a library state
        // exists.
        return current_library_state() != nullptr ? dump_handle_map(handle_map()) : 0;
    } catch (...) {
        return 0;
    }
}

size_t ObjectTrackerCount(void)
{
    try {
        // Read once into a local, so the null test and the report use the same pointer.
        LibraryState* state = current_library_state();
        return state != nullptr ? state->object_tracker.report() : 0;
    } catch (...) {
        return 0;
    }
}

} // namespace GenTL

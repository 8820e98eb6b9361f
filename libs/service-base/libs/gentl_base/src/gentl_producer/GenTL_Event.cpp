// The event exports: registration on any module's event source, and the
// waiting, query, flush and kill calls on a registered event. EventGetData
// holds no lock while it waits; its lookup's reference keeps the event alive
// even when another thread unregisters it or closes its module.
#include "gentl_producer/CallFrame.h"
#include "gentl_producer/DebugDump.h"
#include "gentl_producer/HandleLookup.h"
#include "gentl_producer/IEvent.h"
#include "gentl_producer/IEventSource.h"
#include "gentl_producer/gentl_api.h"

namespace GenTL {

using namespace GenTL::Producer;
using Debug::EnumKind;

// Registration is made on a source, which may be any module's handle, and yields a separate event
// handle in phEvent. The Event* calls below take that event handle, while GCUnregisterEvent goes
// back to the source handle and the event type.
GC_API GCRegisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID, EVENT_HANDLE* phEvent)
{
    return call_frame(
        "GCRegisterEvent", GENTL_HERE, FrameKind::Ordinary,
        [&](TraceText& text) {
            // phEvent is described here and again after the call, so the trace shows both the
            // caller's initial value and the handle stored by RegisterEvent.
            text.pointer("hEventSrc", hEventSrc)
                .enumeration("iEventID", EnumKind::EventType, iEventID)
                .pointee_handle("phEvent", phEvent);
        },
        [&]() -> Error {
            return with_found(lookup_event_source(hEventSrc),
                              [&](auto& source) { return source.RegisterEvent(iEventID, phEvent); });
        },
        [&](TraceText& text) { text.pointee_handle("phEvent", phEvent); });
}

// The registration is identified by source and event type, so no event handle is needed. A caller
// that still holds the handle from GCRegisterEvent gets no notice of the removal through this
// call.
GC_API GCUnregisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID)
{
    return call_frame(
        "GCUnregisterEvent", GENTL_HERE, FrameKind::Ordinary,
        [&](TraceText& text) {
            text.pointer("hEventSrc", hEventSrc).enumeration("iEventID", EnumKind::EventType, iEventID);
        },
        [&]() -> Error {
            return with_found(lookup_event_source(hEventSrc),
                              [&](auto& source) { return source.UnregisterEvent(iEventID); });
        },
        no_trace_text);
}

// The one export here framed as EventWait instead of Ordinary, because GetData may block for up to
// iTimeout. Keep that kind if the call is changed, and take no lock around the wait: EventKill or
// GCUnregisterEvent may have to run on another thread meanwhile.
GC_API EventGetData(EVENT_HANDLE hEvent, void* pBuffer, size_t* piSize, uint64_t iTimeout)
{
    return call_frame(
        "EventGetData", GENTL_HERE, FrameKind::EventWait,
        [&](TraceText& text) {
            // At this point *piSize is the capacity the caller offers, and pBuffer has no event
            // data yet, so its content is not dumped.
            text.pointer("hEvent", hEvent).pointer("pBuffer", pBuffer).pointee("piSize", piSize).number("iTimeout",
                                                                                                      iTimeout);
        },
        [&]() -> Error {
            // The lookup result is a temporary that lives until the whole return expression is
            // done, so it spans the complete wait inside GetData.
            return with_found(lookup_event(hEvent),
                              [&](auto& event) { return event.GetData(pBuffer, piSize, iTimeout); });
        },
        [&](TraceText& text) {
            // The dump length is read after the call, so it follows the size GetData left behind.
            // If the caller offered 64 bytes and GetData set *piSize to 16, the dump is given 16.
            // With a null piSize the length is 0, which avoids dereferencing it.
            text.item(Debug::dump_buffer("Debug::dump_buffer(pBuffer, *piSize)", pBuffer,
                                         piSize != nullptr ? *piSize : 0))
                .pointee("piSize", piSize);
        });
}

// Queries data the caller already holds: pInBuffer and iInSize are the input, typically what
// EventGetData delivered, and the answer goes to pOutBuffer. The event is still looked up, since
// it is the object that interprets the bytes.
GC_API EventGetDataInfo(EVENT_HANDLE hEvent, const void* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
                        INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize)
{
    return call_frame(
        "EventGetDataInfo", GENTL_HERE, FrameKind::Ordinary,
        [&](TraceText& text) {
            // iInSize is passed by value and cannot change, while piOutSize is a pointer used in
            // both directions and therefore appears again in the result text.
            text.pointer("hEvent", hEvent)
                .pointer("pInBuffer", pInBuffer)
                .number("iInSize", iInSize)
                .enumeration("iInfoCmd", EnumKind::EventDataInfoCmd, iInfoCmd)
                .pointee_enum("piType", EnumKind::InfoDatatype, piType)
                .pointer("pOutBuffer", pOutBuffer)
                .pointee("piOutSize", piOutSize);
        },
        [&]() -> Error {
            return with_found(lookup_event(hEvent), [&](auto& event) {
                return event.GetDataInfo(pInBuffer, iInSize, iInfoCmd, piType, pOutBuffer, piOutSize);
            });
        },
        [&](TraceText& text) {
            // Just the outputs are repeated. The type comes with the buffer because pOutBuffer
            // cannot be read without it.
            text.pointee_enum("piType", EnumKind::InfoDatatype, piType)
                .item(Debug::dump_void_ptr("Debug::dump_void_ptr(pOutBuffer, piType)", pOutBuffer, piType))
                .pointee("piOutSize", piOutSize);
        });
}

// Asks about the event itself, whereas EventGetDataInfo asks about one piece of its data. No input
// buffer is therefore involved.
GC_API EventGetInfo(EVENT_HANDLE hEvent, EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    return call_frame(
        "EventGetInfo", GENTL_HERE, FrameKind::Ordinary,
        [&](TraceText& text) {
            text.pointer("hEvent", hEvent)
                .enumeration("iInfoCmd", EnumKind::EventInfoCmd, iInfoCmd)
                .pointee_enum("piType", EnumKind::InfoDatatype, piType)
                .pointer("pBuffer", pBuffer)
                .pointee("piSize", piSize);
        },
        [&]() -> Error {
            return with_found(lookup_event(hEvent),
                              [&](auto& event) { return event.GetInfo(iInfoCmd, piType, pBuffer, piSize); });
        },
        [&](TraceText& text) {
            text.pointee_enum("piType", EnumKind::InfoDatatype, piType)
                .item(Debug::dump_void_ptr("Debug::dump_void_ptr(pBuffer, piType)", pBuffer, piType))
                .pointee("piSize", piSize);
        });
}

// The inner lambda captures nothing because Flush needs no argument beyond the event it is given.
GC_API EventFlush(EVENT_HANDLE hEvent)
{
    return call_frame(
        "EventFlush", GENTL_HERE, FrameKind::Ordinary, [&](TraceText& text) { text.pointer("hEvent", hEvent); },
        [&]() -> Error { return with_found(lookup_event(hEvent), [](auto& event) { return event.Flush(); }); },
        no_trace_text);
}

// Kill is meant to end a wait in EventGetData on another thread. It does its own lookup of the
// same handle, which can go ahead because the waiting call holds no lock.
GC_API EventKill(EVENT_HANDLE hEvent)
{
    return call_frame(
        "EventKill", GENTL_HERE, FrameKind::Ordinary, [&](TraceText& text) { text.pointer("hEvent", hEvent); },
        [&]() -> Error { return with_found(lookup_event(hEvent), [](auto& event) { return event.Kill(); }); },
        no_trace_text);
}

} // namespace GenTL

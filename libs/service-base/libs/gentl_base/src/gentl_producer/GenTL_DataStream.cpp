// The data-stream exports: thin frames around the stream module's operations;
// DSClose goes through the stream's parent device. The two multi-part
// queries are exported, as every GenTL consumer resolves them at load, and
// answer "not implemented", so a consumer reads width, height and format
// from BUFFER_INFO instead.
#include "gentl_producer/CallFrame.h"
#include "gentl_producer/DebugDump.h"
#include "gentl_producer/HandleLookup.h"
#include "gentl_producer/IDataStream.h"
#include "gentl_producer/IDevice.h"
#include "gentl_producer/gentl_api.h"

namespace GenTL {

using namespace GenTL::Producer;
using Debug::EnumKind;

// Registers memory the caller supplies: pBuffer and iSize describe it, pPrivate is passed along
// with it, and the stream gets phBuffer to return the new handle. DSAllocAndAnnounceBuffer is the
// variant without caller memory.
GC_API DSAnnounceBuffer(DS_HANDLE hDataStream, void* pBuffer, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer)
{
    return call_frame(
        "DSAnnounceBuffer", GENTL_HERE, FrameKind::Ordinary,
        [&](TraceText& text) {
            text.pointer("hDataStream", hDataStream)
                .pointer("pBuffer", pBuffer)
                .number("iSize", iSize)
                .pointer("pPrivate", pPrivate)
                .pointee_handle("phBuffer", phBuffer);
        },
        [&]() -> Error {
            // The lookup result is a temporary of the whole return expression, so it outlives the
            // stream call made in the callback. The stream reference must not be kept beyond that
            // callback.
            return with_found(lookup_data_stream(hDataStream), [&](auto& stream) {
                return stream.AnnounceBuffer(pBuffer, iSize, pPrivate, phBuffer);
            });
        },
        no_trace_text);
}

// Takes a size but no memory pointer, so providing the memory is left to the stream. Otherwise the
// arguments and the handle output match DSAnnounceBuffer.
GC_API DSAllocAndAnnounceBuffer(DS_HANDLE hDataStream, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer)
{
    return call_frame(
        "DSAllocAndAnnounceBuffer", GENTL_HERE, FrameKind::Ordinary,
        [&](TraceText& text) {
            text.pointer("hDataStream", hDataStream)
                .number("iSize", iSize)
                .pointer("pPrivate", pPrivate)
                .pointee_handle("phBuffer", phBuffer);
        },
        [&]() -> Error {
            return with_found(lookup_data_stream(hDataStream), [&](auto& stream) {
                return stream.AllocAndAnnouceBuffer(iSize, pPrivate, phBuffer);
            });
        },
        no_trace_text);
}

// The stream is looked up without a buffer handle because the operation addresses queues, not one
// buffer. iOperation is forwarded unchecked, so judging an unknown value is up to the stream's
// FlushQueue.
GC_API DSFlushQueue(DS_HANDLE hDataStream, ACQ_QUEUE_TYPE iOperation)
{
    return call_frame(
        "DSFlushQueue", GENTL_HERE, FrameKind::Ordinary,
        [&](TraceText& text) {
            text.pointer("hDataStream", hDataStream).enumeration("iOperation", EnumKind::AcqQueueType, iOperation);
        },
        [&]() -> Error {
            return with_found(lookup_data_stream(hDataStream),
                              [&](auto& stream) { return stream.FlushQueue(iOperation); });
        },
        no_trace_text);
}

// Both the flags and the count go to the stream as given. The count stays 64 bits wide all the
// way, so the standard's GENTL_INFINITE, with all bits set, arrives intact and gets no special
// treatment here.
GC_API DSStartAcquisition(DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire)
{
    return call_frame(
        "DSStartAcquisition", GENTL_HERE, FrameKind::Ordinary,
        [&](TraceText& text) {
            text.pointer("hDataStream", hDataStream)
                .enumeration("iStartFlags", EnumKind::AcqStartFlags, iStartFlags)
                .number("iNumToAcquire", iNumToAcquire);
        },
        [&]() -> Error {
            return with_found(lookup_data_stream(hDataStream),
                              [&](auto& stream) { return stream.StartAcquisition(iStartFlags, iNumToAcquire); });
        },
        no_trace_text);
}

// Mirrors DSStartAcquisition but carries only flags; which flags are acceptable in the current
// acquisition state is decided by the stream's StopAcquisition.
GC_API DSStopAcquisition(DS_HANDLE hDataStream, ACQ_STOP_FLAGS iStopFlags)
{
    return call_frame(
        "DSStopAcquisition", GENTL_HERE, FrameKind::Ordinary,
        [&](TraceText& text) {
            text.pointer("hDataStream", hDataStream).enumeration("iStopFlags", EnumKind::AcqStopFlags, iStopFlags);
        },
        [&]() -> Error {
            return with_found(lookup_data_stream(hDataStream),
                              [&](auto& stream) { return stream.StopAcquisition(iStopFlags); });
        },
        no_trace_text);
}

// Answers questions about the stream as a whole; DSGetBufferInfo is the counterpart for one
// buffer. piType, pBuffer and piSize go through unchanged, so the stream's GetInfo handles null
// pointers and short buffers.
GC_API DSGetInfo(DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                 size_t* piSize)
{
    return call_frame(
        "DSGetInfo", GENTL_HERE, FrameKind::Ordinary,
        [&](TraceText& text) {
            // pBuffer is shown as an address only, since it is an output whose contents mean
            // nothing yet; piSize is shown by value because the caller passes the buffer's
            // capacity in it.
            text.pointer("hDataStream", hDataStream)
                .enumeration("iInfoCmd", EnumKind::StreamInfoCmd, iInfoCmd)
                .pointee_enum("piType", EnumKind::InfoDatatype, piType)
                .pointer("pBuffer", pBuffer)
                .pointee("piSize", piSize);
        },
        [&]() -> Error {
            return with_found(lookup_data_stream(hDataStream),
                              [&](auto& stream) { return stream.GetInfo(iInfoCmd, piType, pBuffer, piSize); });
        },
        [&](TraceText& text) {
            // Uses piType as it stands after the query to decide how the returned bytes are
            // printed.
            text.pointee_enum("piType", EnumKind::InfoDatatype, piType)
                .item(Debug::dump_void_ptr("Debug::dump_void_ptr(pBuffer, piType)", pBuffer, piType))
                .pointee("piSize", piSize);
        });
}

// Turns an index into a buffer handle that the per-buffer exports accept. The range check on
// iIndex belongs to the stream's GetBufferID.
GC_API DSGetBufferID(DS_HANDLE hDataStream, uint32_t iIndex, BUFFER_HANDLE* phBuffer)
{
    return call_frame(
        "DSGetBufferID", GENTL_HERE, FrameKind::Ordinary,
        [&](TraceText& text) {
            text.pointer("hDataStream", hDataStream).number("iIndex", iIndex).pointee_handle("phBuffer", phBuffer);
        },
        [&]() -> Error {
            // Only the stream handle is looked up: the buffer handle is the result here, so there
            // is none yet to pass to the two-handle lookup.
            return with_found(lookup_data_stream(hDataStream),
                              [&](auto& stream) { return stream.GetBufferID(iIndex, phBuffer); });
        },
        [&](TraceText& text) { text.pointee_handle("phBuffer", phBuffer); });
}

// Closing is an operation of the parent device, so the stream is asked for its device and then
// handed to it. The caller therefore needs only the stream handle.
GC_API DSClose(DS_HANDLE hDataStream)
{
    return call_frame(
        "DSClose", GENTL_HERE, FrameKind::Ordinary, [&](TraceText& text) { text.pointer("hDataStream", hDataStream); },
        [&]() -> Error {
            // The lookup's reference keeps the stream alive until the frame ends.
            return with_found(lookup_data_stream(hDataStream),
                              [&](auto& stream) { return stream.GetParentDevice().CloseDataStream(stream); });
        },
        no_trace_text);
}

// Withdraws one buffer from the stream. ppBuffer and ppPrivate are outputs, the counterparts of
// the pBuffer and pPrivate values given at announcement.
GC_API DSRevokeBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, void** ppBuffer, void** ppPrivate)
{
    return call_frame(
        "DSRevokeBuffer", GENTL_HERE, FrameKind::Ordinary,
        [&](TraceText& text) {
            text.pointer("hDataStream", hDataStream)
                .pointer("hBuffer", hBuffer)
                .pointee_handle("ppBuffer", ppBuffer)
                .pointee_handle("ppPrivate", ppPrivate);
        },
        [&]() -> Error {
            // Exports that act on an existing buffer pass both handles to the lookup. The callback
            // still receives only the stream, so hBuffer has to be passed again to name the
            // buffer.
            return with_found(lookup_data_stream(hDataStream, hBuffer),
                              [&](auto& stream) { return stream.RevokeBuffer(hBuffer, ppBuffer, ppPrivate); });
        },
        [&](TraceText& text) { text.pointee_handle("ppBuffer", ppBuffer); });
}

// Works on a buffer that already has a handle, so announcing comes before queueing. It writes no
// outputs, hence no closing trace.
GC_API DSQueueBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer)
{
    return call_frame(
        "DSQueueBuffer", GENTL_HERE, FrameKind::Ordinary,
        [&](TraceText& text) { text.pointer("hDataStream", hDataStream).pointer("hBuffer", hBuffer); },
        [&]() -> Error {
            return with_found(lookup_data_stream(hDataStream, hBuffer),
                              [&](auto& stream) { return stream.QueueBuffer(hBuffer); });
        },
        no_trace_text);
}

// Carries more weight than a plain query: because the part exports below are not implemented,
// consumers get image width, height and format through this call.
GC_API DSGetBufferInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                       void* pBuffer, size_t* piSize)
{
    return call_frame(
        "DSGetBufferInfo", GENTL_HERE, FrameKind::Ordinary,
        [&](TraceText& text) {
            text.pointer("hDataStream", hDataStream)
                .pointer("hBuffer", hBuffer)
                .enumeration("iInfoCmd", EnumKind::BufferInfoCmd, iInfoCmd)
                .pointee_enum("piType", EnumKind::InfoDatatype, piType)
                .pointer("pBuffer", pBuffer)
                .pointee("piSize", piSize);
        },
        [&]() -> Error {
            // The command is forwarded without a filter, so supporting a further buffer property
            // needs a change in the stream's GetBufferInfo and none here.
            return with_found(lookup_data_stream(hDataStream, hBuffer), [&](auto& stream) {
                return stream.GetBufferInfo(hBuffer, iInfoCmd, piType, pBuffer, piSize);
            });
        },
        [&](TraceText& text) {
            // As in DSGetInfo, the untyped buffer can be printed only with the type found through
            // piType.
            text.pointee_enum("piType", EnumKind::InfoDatatype, piType)
                .item(Debug::dump_void_ptr("Debug::dump_void_ptr(pBuffer, piType)", pBuffer, piType))
                .pointee("piSize", piSize);
        });
}

// pChunkData points to an array supplied by the caller, and piNumChunks is both input and output
// under the standard: the array's capacity going in, the chunk count coming out.
GC_API DSGetBufferChunkData(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA* pChunkData,
                            size_t* piNumChunks)
{
    return call_frame(
        "DSGetBufferChunkData", GENTL_HERE, FrameKind::Ordinary,
        [&](TraceText& text) {
            // The array is traced by address alone, while piNumChunks is traced by value. The cast
            // inside the label is literal text, not an expression that is evaluated.
            text.pointer("hDataStream", hDataStream)
                .pointer("hBuffer", hBuffer)
                .pointer("static_cast<void*>(pChunkData)", pChunkData)
                .pointee("piNumChunks", piNumChunks);
        },
        [&]() -> Error {
            return with_found(lookup_data_stream(hDataStream, hBuffer), [&](auto& stream) {
                return stream.GetBufferChunkData(hBuffer, pChunkData, piNumChunks);
            });
        },
        no_trace_text);
}

// Returns the device as a handle for the caller, written by the stream through phDevice. DSClose
// instead uses GetParentDevice, which gives the device object itself for use inside the library.
GC_API DSGetParentDev(DS_HANDLE hDataStream, DEV_HANDLE* phDevice)
{
    return call_frame(
        "DSGetParentDev", GENTL_HERE, FrameKind::Ordinary,
        [&](TraceText& text) { text.pointer("hDataStream", hDataStream).pointee_handle("phDevice", phDevice); },
        [&]() -> Error {
            return with_found(lookup_data_stream(hDataStream),
                              [&](auto& stream) { return stream.GetParentDev(phDevice); });
        },
        no_trace_text);
}

// Batches several buffer queries into one call: each array element names its own command and
// destination, so piType, pBuffer and piSize arguments are absent.
GC_API DSGetBufferInfoStacked(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, DS_BUFFER_INFO_STACKED* pInfoStacked,
                              size_t iNumInfos)
{
    return call_frame(
        "DSGetBufferInfoStacked", GENTL_HERE, FrameKind::Ordinary,
        [&](TraceText& text) {
            // The array is dumped on the way in because its elements already hold the caller's
            // requests. The dump wants bytes while iNumInfos counts elements, hence the
            // multiplication: 3 entries give 3 * sizeof(DS_BUFFER_INFO_STACKED) bytes.
            text.pointer("hDataStream", hDataStream)
                .pointer("hBuffer", hBuffer)
                .item(Debug::dump_buffer("Debug::dump_buffer(pInfoStacked, iNumInfos * sizeof(DS_BUFFER_INFO_STACKED))",
                                         pInfoStacked, iNumInfos * sizeof(DS_BUFFER_INFO_STACKED)));
        },
        [&]() -> Error {
            return with_found(lookup_data_stream(hDataStream, hBuffer), [&](auto& stream) {
                return stream.GetBufferInfoStacked(hBuffer, pInfoStacked, iNumInfos);
            });
        },
        no_trace_text);
}

// The handles still go through the lookup before the fixed answer is given, and piNumParts is
// never written. A caller has to test the return code before reading the count.
GC_API DSGetNumBufferParts(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t* piNumParts)
{
    return call_frame(
        "DSGetNumBufferParts", GENTL_HERE, FrameKind::Ordinary,
        [&](TraceText& text) {
            text.pointer("hDataStream", hDataStream).pointer("hBuffer", hBuffer).pointee("piNumParts", piNumParts);
        },
        [&]() -> Error {
            // Single-part buffers only; answering 0 parts would show an image of nothing.
            return with_found(lookup_data_stream(hDataStream, hBuffer),
                              [&](auto&) { return Error{GC_ERR_NOT_IMPLEMENTED, std::string{}}; });
        },
        no_trace_text);
}

// Follows DSGetNumBufferParts, so the two part queries agree; implementing only one would give
// consumers a part count without details, or details without a count.
GC_API DSGetBufferPartInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t iPartIndex,
                           BUFFER_PART_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    return call_frame(
        "DSGetBufferPartInfo", GENTL_HERE, FrameKind::Ordinary,
        [&](TraceText& text) {
            // iInfoCmd is printed as a plain number here, unlike the commands of the other info
            // queries, which are printed through an EnumKind.
            text.pointer("hDataStream", hDataStream)
                .pointer("hBuffer", hBuffer)
                .number("iPartIndex", iPartIndex)
                .number("iInfoCmd", iInfoCmd)
                .pointee_enum("piType", EnumKind::InfoDatatype, piType)
                .pointer("pBuffer", pBuffer)
                .pointee("piSize", piSize);
        },
        [&]() -> Error {
            // The callback ignores the stream it is given, and piType, pBuffer and piSize stay as
            // the caller left them. With no outputs to show, the closing trace is empty too.
            return with_found(lookup_data_stream(hDataStream, hBuffer),
                              [&](auto&) { return Error{GC_ERR_NOT_IMPLEMENTED, std::string{}}; });
        },
        no_trace_text);
}

} // namespace GenTL

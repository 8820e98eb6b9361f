// The port exports: register access, URL and port queries on the port of any
// module handle or of a remote device port. The read and write functions
// check their pointers before anything else, even before the library is
// initialised.
#include "gentl_producer/CallFrame.h"
#include "gentl_producer/DebugDump.h"
#include "gentl_producer/HandleLookup.h"
#include "gentl_producer/IPort.h"
#include "gentl_producer/gentl_api.h"

namespace GenTL {

using namespace GenTL::Producer;
using Debug::EnumKind;

namespace {

// Shared by GCReadPort and GCWritePort. A default Error means both pointers are usable, and
// callers test the result with failed().
Error checked_buffer_and_size(const void* pBuffer, const size_t* piSize)
{
    // The size is tested first, so when both pointers are null the error names piSize.
    if (piSize == nullptr)
        return {GC_ERR_INVALID_PARAMETER, "piSize == nullptr"};
    if (pBuffer == nullptr)
        return {GC_ERR_INVALID_PARAMETER, "pBuffer == nullptr"};
    // Just the pointers are judged. A size of 0 passes and is left to the port.
    return {};
}

using StackedAccess = Error (IPort::*)(PORT_REGISTER_STACK_ENTRY*, size_t*);

/// A stacked read or write export: the same trace and lookup, then `access` on the port.
GC_ERROR stacked_port_call(std::string_view function, const std::source_location& where, PORT_HANDLE hPort,
                           PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries, StackedAccess access) noexcept
{
    // function and where come from the export, so the frame carries the name and place of the call
    // the client made and not those of this helper. The function is noexcept: an exception that
    // got past call_frame would end the process through std::terminate.
    return call_frame(
        function, where, FrameKind::Ordinary,
        [&](TraceText& text) {
            // The entries are traced by address, not by content; piNumEntries shows the count the
            // caller passed in.
            text.pointer("hPort", hPort)
                .pointer("static_cast<void*>(pEntries)", pEntries)
                .pointee("piNumEntries", piNumEntries);
        },
        [&]() -> Error {
            // access is a pointer to member, so it has to be applied to an IPort with .* and the
            // parentheses around port.*access are required. If the method is virtual, the override
            // of the actual port runs.
            return with_found(lookup_port(hPort),
                              [&](IPort& port) { return (port.*access)(pEntries, piNumEntries); });
        },
        no_trace_text);
}

} // namespace

// The pointer check runs inside the work lambda, ahead of the lookup. A null pBuffer together with
// a bad handle therefore gives GC_ERR_INVALID_PARAMETER, and a null buffer cannot be used to ask
// for the size.
GC_API GCReadPort(PORT_HANDLE hPort, uint64_t iAddress, void* pBuffer, size_t* piSize)
{
    return call_frame(
        "GCReadPort", GENTL_HERE, FrameKind::Ordinary,
        [&](TraceText& text) {
            // iAddress goes through dump_hex so that the trace shows the register address in
            // hexadecimal.
            text.pointer("hPort", hPort)
                .item(Debug::dump_hex("Debug::dump_hex{ iAddress }", iAddress))
                .pointer("pBuffer", pBuffer)
                .pointee("piSize", piSize);
        },
        [&]() -> Error {
            // checked lives just for this if statement; on failure it is returned as it is, and
            // the port is not touched.
            if (Error checked = checked_buffer_and_size(pBuffer, piSize); checked.failed())
                return checked;
            return with_found(lookup_port(hPort), [&](auto& port) { return port.Read(iAddress, pBuffer, piSize); });
        },
        [&](TraceText& text) {
            // Uses the size as it stands after the read, so a read of 8 requested bytes that left
            // 4 in *piSize is dumped with length 4.
            text.item(Debug::dump_buffer("Debug::dump_buffer( pBuffer, *piSize )", pBuffer, *piSize))
                .pointee("piSize", piSize);
        });
}

// Unlike a read, the data exists before the call, so the bytes are dumped with the arguments and
// no result text is needed.
GC_API GCWritePort(PORT_HANDLE hPort, uint64_t iAddress, const void* pBuffer, size_t* piSize)
{
    return call_frame(
        "GCWritePort", GENTL_HERE, FrameKind::Ordinary,
        [&](TraceText& text) {
            text.pointer("hPort", hPort).item(Debug::dump_hex("Debug::dump_hex{ iAddress }", iAddress));
            // This text cannot rely on the pointer check, which belongs to the work lambda, so it
            // copes with nulls itself. A null pBuffer is shown as a pointer, and a null piSize
            // gives a dump length of 0. The chain is split so that either form lands between the
            // address and the size.
            if (pBuffer == nullptr)
                text.pointer("pBuffer", pBuffer);
            else
                text.item(Debug::dump_buffer("Debug::dump_buffer( pBuffer, piSize )", pBuffer,
                                             piSize == nullptr ? 0 : *piSize));
            text.pointee("piSize", piSize);
        },
        [&]() -> Error {
            if (Error checked = checked_buffer_and_size(pBuffer, piSize); checked.failed())
                return checked;
            return with_found(lookup_port(hPort), [&](auto& port) { return port.Write(iAddress, pBuffer, piSize); });
        },
        no_trace_text);
}

// Gives the count that bounds iURLIndex in GCGetPortURLInfo.
GC_API GCGetNumPortURLs(PORT_HANDLE hPort, uint32_t* piNumURLs)
{
    return call_frame(
        "GCGetNumPortURLs", GENTL_HERE, FrameKind::Ordinary,
        [&](TraceText& text) { text.pointer("hPort", hPort).pointee("piNumURLs", piNumURLs); },
        [&]() -> Error {
            // Refused before the lookup, so a null piNumURLs is reported even when hPort is bad as
            // well.
            if (piNumURLs == nullptr)
                return {GC_ERR_INVALID_PARAMETER, "piNumURLs == nullptr"};
            return with_found(lookup_port(hPort), [&](auto& port) { return port.GetNumPortURLs(piNumURLs); });
        },
        [&](TraceText& text) { text.pointee("piNumURLs", piNumURLs); });
}

// Takes no index, unlike GCGetPortURLInfo; which URL is returned is up to the port. Null pointers
// are passed on too, without the check GCReadPort makes.
GC_API GCGetPortURL(PORT_HANDLE hPort, char* sURL, size_t* piSize)
{
    return call_frame(
        "GCGetPortURL", GENTL_HERE, FrameKind::Ordinary,
        [&](TraceText& text) {
            text.pointer("hPort", hPort).pointer("static_cast<void*>(sURL)", sURL).pointee("piSize", piSize);
        },
        [&]() -> Error {
            return with_found(lookup_port(hPort), [&](auto& port) { return port.GetPortURL(sURL, piSize); });
        },
        [&](TraceText& text) { text.string("sURL", sURL).pointee("piSize", piSize); });
}

// One property of one URL: iURLIndex picks the URL and iInfoCmd the property. Neither is
// range-checked here; both go to the port as given.
GC_API GCGetPortURLInfo(PORT_HANDLE hPort, uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                        void* pBuffer, size_t* piSize)
{
    return call_frame(
        "GCGetPortURLInfo", GENTL_HERE, FrameKind::Ordinary,
        [&](TraceText& text) {
            text.pointer("hPort", hPort)
                .number("iURLIndex", iURLIndex)
                .enumeration("iInfoCmd", EnumKind::UrlInfoCmd, iInfoCmd)
                .pointee_enum("piType", EnumKind::InfoDatatype, piType)
                .pointer("pBuffer", pBuffer)
                .pointee("piSize", piSize);
        },
        [&]() -> Error {
            return with_found(lookup_port(hPort), [&](auto& port) {
                return port.GetPortURLInfo(iURLIndex, iInfoCmd, piType, pBuffer, piSize);
            });
        },
        [&](TraceText& text) {
            text.pointee_enum("piType", EnumKind::InfoDatatype, piType)
                .item(Debug::dump_void_ptr("Debug::dump_void_ptr(pBuffer, piType)", pBuffer, piType))
                .pointee("piSize", piSize);
        });
}

// Same shape as GCGetPortURLInfo but about the port itself, so there is no index.
GC_API GCGetPortInfo(PORT_HANDLE hPort, PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                     size_t* piSize)
{
    return call_frame(
        "GCGetPortInfo", GENTL_HERE, FrameKind::Ordinary,
        [&](TraceText& text) {
            text.pointer("hPort", hPort)
                .enumeration("iInfoCmd", EnumKind::PortInfoCmd, iInfoCmd)
                .pointee_enum("piType", EnumKind::InfoDatatype, piType)
                .pointer("pBuffer", pBuffer)
                .pointee("piSize", piSize);
        },
        [&]() -> Error {
            return with_found(lookup_port(hPort), [&](auto& port) {
                return port.GetPortInfo(iInfoCmd, piType, pBuffer, piSize);
            });
        },
        [&](TraceText& text) {
            // The type is listed before the buffer it describes, and dump_void_ptr needs it to
            // interpret the untyped bytes.
            text.pointee_enum("piType", EnumKind::InfoDatatype, piType)
                .item(Debug::dump_void_ptr("Debug::dump_void_ptr(pBuffer, piType)", pBuffer, piType))
                .pointee("piSize", piSize);
        });
}

// GENTL_HERE is written in the export and not in the helper so that it marks this place. The two
// stacked exports differ in name and in the port method they pass.
GC_API GCReadPortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries)
{
    return stacked_port_call("GCReadPortStacked", GENTL_HERE, hPort, pEntries, piNumEntries, &IPort::ReadPortStacked);
}

// Must pass WritePortStacked: both methods have the same signature, so the compiler would accept
// the read method here without complaint.
GC_API GCWritePortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries)
{
    return stacked_port_call("GCWritePortStacked", GENTL_HERE, hPort, pEntries, piNumEntries,
                             &IPort::WritePortStacked);
}

} // namespace GenTL

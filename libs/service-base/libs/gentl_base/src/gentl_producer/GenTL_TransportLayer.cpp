// The transport-layer exports: open and close the system, and the six calls
// that pass straight to its module object.
#include "gentl_producer/CallFrame.h"
#include "gentl_producer/DebugDump.h"
#include "gentl_producer/HandleLookup.h"
#include "gentl_producer/ISystem.h"
#include "gentl_producer/LibraryState.h"
#include "gentl_producer/gentl_api.h"

namespace GenTL {

using namespace GenTL::Producer;
using Debug::EnumKind;

// Gives the transport-layer exports one shape: call_frame receives the call's name and source
// position, a writer for the arguments, the body that does the work, and a writer for the results
// or no_trace_text. TLOpen has no handle to resolve, so it tests the library state itself. The
// other exports start from lookup_system(hTL), whose Held result keeps the system alive and the
// call inside the handle's gate until the work on it has returned. A failed lookup becomes the
// export's error, and the module is not called.
GC_API TLOpen(TL_HANDLE* phTL)
{
    return call_frame(
        "TLOpen", GENTL_HERE, FrameKind::Ordinary, [&](TraceText& text) { text.pointee_handle("phTL", phTL); },
        [&]() -> Error {
            // Tested before phTL, so a null pointer on an uninitialised library yields
            // GC_ERR_NOT_INITIALIZED, the same order the handle lookups keep.
            if (!is_initialized())
                return {GC_ERR_NOT_INITIALIZED, std::string{}};
            if (phTL == nullptr)
                return {GC_ERR_INVALID_PARAMETER, "phTL == nullptr"};
            return open_system(phTL);
        },
        [&](TraceText& text) { text.pointee_handle("phTL", phTL); });
}

GC_API TLClose(TL_HANDLE hTL)
{
    return call_frame(
        "TLClose", GENTL_HERE, FrameKind::Ordinary, [&](TraceText& text) { text.pointer("hTL", hTL); },
        [&]() -> Error {
            // with_found passes on a plain reference, while close_system is given the owning one,
            // so the lookup is unpacked by hand. The Held stays in scope until close_system
            // returns, so this call keeps its place in the handle's gate meanwhile;
            // HandleMap::close waits only for the calls of other threads.
            auto system = lookup_system(hTL);
            if (!system)
                return std::move(system.error());
            return close_system(system->shared());
        },
        no_trace_text);
}

GC_API TLGetInfo(TL_HANDLE hTL, TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    return call_frame(
        "TLGetInfo", GENTL_HERE, FrameKind::Ordinary,
        [&](TraceText& text) {
            text.pointer("hTL", hTL)
                .enumeration("iInfoCmd", EnumKind::TlInfoCmd, iInfoCmd)
                .pointee_enum("piType", EnumKind::InfoDatatype, piType)
                .pointer("pBuffer", pBuffer)
                .pointee("piSize", piSize);
        },
        [&]() -> Error {
            // The lookup result moves into with_found's parameter, so the gate stays occupied
            // until GetInfo has returned. The arguments go on as the consumer gave them, null ones
            // included.
            return with_found(lookup_system(hTL), [&](auto& system) {
                return system.GetInfo(iInfoCmd, piType, pBuffer, piSize);
            });
        },
        [&](TraceText& text) {
            // The buffer is untyped, so dump_void_ptr needs piType along with it; the entry writer
            // records just the address.
            text.pointee_enum("piType", EnumKind::InfoDatatype, piType)
                .item(Debug::dump_void_ptr("Debug::dump_void_ptr(pBuffer, piType)", pBuffer, piType))
                .pointee("piSize", piSize);
        });
}

GC_API TLGetNumInterfaces(TL_HANDLE hTL, uint32_t* piNumIfaces)
{
    return call_frame(
        "TLGetNumInterfaces", GENTL_HERE, FrameKind::Ordinary,
        [&](TraceText& text) { text.pointer("hTL", hTL).pointee("piNumIfaces", piNumIfaces); },
        [&]() -> Error {
            return with_found(lookup_system(hTL), [&](auto& system) { return system.GetNumInterfaces(piNumIfaces); });
        },
        [&](TraceText& text) { text.pointee("piNumIfaces", piNumIfaces); });
}

GC_API TLGetInterfaceID(TL_HANDLE hTL, uint32_t iIndex, char* sID, size_t* piSize)
{
    return call_frame(
        "TLGetInterfaceID", GENTL_HERE, FrameKind::Ordinary,
        [&](TraceText& text) {
            // sID is an output buffer, so this writer records its address and only the closing one
            // reads it as a string.
            text.pointer("hTL", hTL)
                .number("iIndex", iIndex)
                .pointer("static_cast<void*>(sID)", sID)
                .pointee("piSize", piSize);
        },
        [&]() -> Error {
            return with_found(lookup_system(hTL), [&](auto& system) {
                return system.GetInterfaceID(iIndex, sID, piSize);
            });
        },
        [&](TraceText& text) { text.string("sID", sID).pointee("piSize", piSize); });
}

GC_API TLGetInterfaceInfo(TL_HANDLE hTL, const char* sIfaceID, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                          void* pBuffer, size_t* piSize)
{
    return call_frame(
        "TLGetInterfaceInfo", GENTL_HERE, FrameKind::Ordinary,
        [&](TraceText& text) {
            text.pointer("hTL", hTL)
                .string("sIfaceID", sIfaceID)
                .enumeration("iInfoCmd", EnumKind::InterfaceInfoCmd, iInfoCmd)
                .pointee_enum("piType", EnumKind::InfoDatatype, piType)
                .pointer("pBuffer", pBuffer)
                .pointee("piSize", piSize);
        },
        [&]() -> Error {
            return with_found(lookup_system(hTL), [&](auto& system) {
                return system.GetInterfaceInfo(sIfaceID, iInfoCmd, piType, pBuffer, piSize);
            });
        },
        [&](TraceText& text) {
            text.pointee_enum("piType", EnumKind::InfoDatatype, piType)
                .item(Debug::dump_void_ptr("Debug::dump_void_ptr( pBuffer, piType )", pBuffer, piType))
                .pointee("piSize", piSize);
        });
}

GC_API TLUpdateInterfaceList(TL_HANDLE hTL, bool8_t* pbChanged, uint64_t iTimeout)
{
    return call_frame(
        "TLUpdateInterfaceList", GENTL_HERE, FrameKind::Ordinary,
        [&](TraceText& text) {
            text.pointer("hTL", hTL).pointee_flag("pbChanged", pbChanged).number("iTimeout", iTimeout);
        },
        [&]() -> Error {
            // The call occupies the system's gate for as long as the update runs, so a
            // HandleMap::close of this handle on another thread waits at least that long.
            return with_found(lookup_system(hTL), [&](auto& system) {
                return system.UpdateInterfaceList(pbChanged, iTimeout);
            });
        },
        no_trace_text);
}

GC_API TLOpenInterface(TL_HANDLE hTL, const char* sIfaceID, IF_HANDLE* phIface)
{
    return call_frame(
        "TLOpenInterface", GENTL_HERE, FrameKind::Ordinary,
        [&](TraceText& text) {
            text.pointer("hTL", hTL).string("sIfaceID", sIfaceID).pointee_handle("phIface", phIface);
        },
        [&]() -> Error {
            // The gate entered is that of hTL, not of the interface being opened.
            return with_found(lookup_system(hTL), [&](auto& system) {
                return system.OpenInterface(sIfaceID, phIface);
            });
        },
        [&](TraceText& text) { text.pointee_handle("phIface", phIface); });
}

} // namespace GenTL

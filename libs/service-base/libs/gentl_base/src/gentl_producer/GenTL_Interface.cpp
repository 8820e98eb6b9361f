// The interface exports: the six calls that pass straight to the interface
// module, IFOpenDevice (which refuses the two flags that open nothing before
// anything else) and IFClose (its parent system closes it, devices first).
#include "gentl_producer/CallFrame.h"
#include "gentl_producer/DebugDump.h"
#include "gentl_producer/HandleLookup.h"
#include "gentl_producer/IInterface.h"
#include "gentl_producer/ISystem.h"
#include "gentl_producer/gentl_api.h"

namespace GenTL {

using namespace GenTL::Producer;
using Debug::EnumKind;

// The close is requested from the parent system, as DevClose requests its own from the parent
// interface. Calling a method on the interface alone would bypass the steps the system takes
// around it.
GC_API IFClose(IF_HANDLE hIface)
{
    return call_frame(
        "IFClose", GENTL_HERE, FrameKind::Ordinary, [&](TraceText& text) { text.pointer("hIface", hIface); },
        [&]() -> Error {
            // Holding the lookup result in a local keeps it in scope for the whole of
            // CloseInterface, which works on the interface while taking it out of use.
            auto iface = lookup_interface(hIface);
            // Without an interface there is no parent to ask, so the lookup's error is returned
            // before anything is dereferenced.
            if (!iface)
                return std::move(iface.error());
            // The system shuts the handle, closes the devices, then lets go.
            return (*iface)->GetParentSystem().CloseInterface(**iface);
        },
        no_trace_text);
}

// pbChanged and iTimeout are passed on as given; how a null flag or a long timeout is treated is
// decided by UpdateDeviceList. The flag is traced before the call but not after it, so the trace
// does not show the outcome.
GC_API IFUpdateDeviceList(IF_HANDLE hIface, bool8_t* pbChanged, uint64_t iTimeout)
{
    return call_frame(
        "IFUpdateDeviceList", GENTL_HERE, FrameKind::Ordinary,
        [&](TraceText& text) {
            text.pointer("hIface", hIface).pointee_flag("pbChanged", pbChanged).number("iTimeout", iTimeout);
        },
        [&]() -> Error {
            return with_found(lookup_interface(hIface), [&](auto& iface) {
                return iface.UpdateDeviceList(pbChanged, iTimeout);
            });
        },
        no_trace_text);
}

// Queries the interface itself. For a device that belongs to it, IFGetDeviceInfo does the same
// kind of query by device ID.
GC_API IFGetInfo(IF_HANDLE hIface, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                 size_t* piSize)
{
    return call_frame(
        "IFGetInfo", GENTL_HERE, FrameKind::Ordinary,
        [&](TraceText& text) {
            // The enumeration kind chooses the names used in the trace and must match the type of
            // the command: InterfaceInfoCmd here, DeviceInfoCmd in IFGetDeviceInfo.
            text.pointer("hIface", hIface)
                .enumeration("iInfoCmd", EnumKind::InterfaceInfoCmd, iInfoCmd)
                .pointee_enum("piType", EnumKind::InfoDatatype, piType)
                .pointer("pBuffer", pBuffer)
                .pointee("piSize", piSize);
        },
        [&]() -> Error {
            return with_found(lookup_interface(hIface), [&](auto& iface) {
                return iface.GetInfo(iInfoCmd, piType, pBuffer, piSize);
            });
        },
        [&](TraceText& text) {
            // Type, content and size are read after the call, when GetInfo has had the chance to
            // set them. Before it, the buffer could be shown by address alone.
            text.pointee_enum("piType", EnumKind::InfoDatatype, piType)
                .item(Debug::dump_void_ptr("Debug::dump_void_ptr(pBuffer, piType)", pBuffer, piType))
                .pointee("piSize", piSize);
        });
}

// Takes an interface handle and a device ID, so a caller can ask about a device without a device
// handle, for example before IFOpenDevice. The commands are the same DEVICE_INFO_CMD values that
// DevGetInfo accepts.
GC_API IFGetDeviceInfo(IF_HANDLE hIface, const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                       void* pBuffer, size_t* piSize)
{
    return call_frame(
        "IFGetDeviceInfo", GENTL_HERE, FrameKind::Ordinary,
        [&](TraceText& text) {
            text.pointer("hIface", hIface)
                .string("sDeviceID", sDeviceID)
                .enumeration("iInfoCmd", EnumKind::DeviceInfoCmd, iInfoCmd)
                .pointee_enum("piType", EnumKind::InfoDatatype, piType)
                .pointer("pBuffer", pBuffer)
                .pointee("piSize", piSize);
        },
        [&]() -> Error {
            return with_found(lookup_interface(hIface), [&](auto& iface) {
                // The ID is not resolved here; finding the device that matches sDeviceID is left
                // to the interface, as is the answer for an unknown ID.
                return iface.GetDeviceInfo(sDeviceID, iInfoCmd, piType, pBuffer, piSize);
            });
        },
        [&](TraceText& text) {
            text.pointee_enum("piType", EnumKind::InfoDatatype, piType)
                .item(Debug::dump_void_ptr("Debug::dump_void_ptr(pBuffer, piType)", pBuffer, piType))
                .pointee("piSize", piSize);
        });
}

// The count gives the range of indexes for IFGetDeviceID, so a caller normally reads it first and
// then asks for the IDs one by one.
GC_API IFGetNumDevices(IF_HANDLE hIface, uint32_t* piNumDevices)
{
    return call_frame(
        "IFGetNumDevices", GENTL_HERE, FrameKind::Ordinary,
        [&](TraceText& text) { text.pointer("hIface", hIface).pointee("piNumDevices", piNumDevices); },
        [&]() -> Error {
            return with_found(lookup_interface(hIface), [&](auto& iface) { return iface.GetNumDevices(piNumDevices); });
        },
        [&](TraceText& text) { text.pointee("piNumDevices", piNumDevices); });
}

// The flag checks stand before the lookup on purpose. With DEVICE_ACCESS_NONE and a stale hIface
// the caller gets GC_ERR_INVALID_PARAMETER, since the handle is never looked at. Moving the lookup
// up would change which error is reported.
GC_API IFOpenDevice(IF_HANDLE hIface, const char* sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlags, DEV_HANDLE* phDevice)
{
    return call_frame(
        "IFOpenDevice", GENTL_HERE, FrameKind::Ordinary,
        [&](TraceText& text) {
            text.pointer("hIface", hIface)
                .string("sDeviceID", sDeviceID)
                .enumeration("iOpenFlags", EnumKind::DeviceAccessFlags, iOpenFlags)
                .pointee_handle("phDevice", phDevice);
        },
        [&]() -> Error {
            // Flags that open nothing are refused whatever the library's state and the handle.
            if (iOpenFlags == DEVICE_ACCESS_UNKNOWN)
                return {GC_ERR_INVALID_PARAMETER, "iOpenFlags == GenTL::DEVICE_ACCESS_UNKNOWN"};
            // Tested apart from DEVICE_ACCESS_UNKNOWN so that the error text names the exact flag
            // that was refused.
            if (iOpenFlags == DEVICE_ACCESS_NONE)
                return {GC_ERR_INVALID_PARAMETER, "iOpenFlags == GenTL::DEVICE_ACCESS_NONE"};
            // Other flag values, including ones outside the enumeration, reach OpenDevice
            // unchanged.
            return with_found(lookup_interface(hIface), [&](auto& iface) {
                return iface.OpenDevice(sDeviceID, iOpenFlags, phDevice);
            });
        },
        [&](TraceText& text) { text.pointee_handle("phDevice", phDevice); });
}

// Goes one level up, from interface to system, as DevGetParentIF does from device to interface.
GC_API IFGetParentTL(IF_HANDLE hIface, TL_HANDLE* phSystem)
{
    return call_frame(
        "IFGetParentTL", GENTL_HERE, FrameKind::Ordinary,
        [&](TraceText& text) { text.pointer("hIface", hIface).pointee_handle("phSystem", phSystem); },
        [&]() -> Error {
            return with_found(lookup_interface(hIface), [&](auto& iface) { return iface.GetParentTL(phSystem); });
        },
        [&](TraceText& text) { text.pointee_handle("phSystem", phSystem); });
}

// Returns the ID at a position in the interface's device list. That ID is what IFOpenDevice and
// IFGetDeviceInfo expect as sDeviceID.
GC_API IFGetDeviceID(IF_HANDLE hIface, uint32_t iIndex, char* sIDeviceID, size_t* piSize)
{
    return call_frame(
        "IFGetDeviceID", GENTL_HERE, FrameKind::Ordinary,
        [&](TraceText& text) {
            // The buffer is an output, so its address is traced here and its text in the last
            // lambda. The cast in the label is plain text; no cast is performed.
            text.pointer("hIface", hIface)
                .number("iIndex", iIndex)
                .pointer("static_cast<void*>(sIDeviceID)", sIDeviceID)
                .pointee("piSize", piSize);
        },
        [&]() -> Error {
            return with_found(lookup_interface(hIface), [&](auto& iface) {
                return iface.GetDeviceID(iIndex, sIDeviceID, piSize);
            });
        },
        [&](TraceText& text) { text.string("sIDeviceID", sIDeviceID).pointee("piSize", piSize); });
}

} // namespace GenTL

// The device exports: six calls that pass straight to the device module, and
// DevClose, which goes through the device's parent interface.
#include "gentl_producer/CallFrame.h"
#include "gentl_producer/DebugDump.h"
#include "gentl_producer/HandleLookup.h"
#include "gentl_producer/IDevice.h"
#include "gentl_producer/IInterface.h"
#include "gentl_producer/gentl_api.h"

namespace GenTL {

using namespace GenTL::Producer;
using Debug::EnumKind;

// The pass-through exports below share this shape. call_frame takes one lambda that describes the
// arguments, one that does the work and returns an Error, and one that describes the results. The
// work lambda hands the lookup result to with_found together with the method to run on the device.
// All three capture the parameters by reference, so they are usable only until this function
// returns and must not be stored for later.
GC_API DevGetPort(DEV_HANDLE hDevice, PORT_HANDLE* phRemoteDevice)
{
    // An output such as phRemoteDevice is named in both trace lambdas: the first sees what the
    // caller left there, the last sees what GetPort stored.
    return call_frame(
        "DevGetPort", GENTL_HERE, FrameKind::Ordinary,
        [&](TraceText& text) { text.pointer("hDevice", hDevice).pointee_handle("phRemoteDevice", phRemoteDevice); },
        [&]() -> Error {
            return with_found(lookup_device(hDevice), [&](auto& device) { return device.GetPort(phRemoteDevice); });
        },
        [&](TraceText& text) { text.pointee_handle("phRemoteDevice", phRemoteDevice); });
}

GC_API DevGetNumDataStreams(DEV_HANDLE hDevice, uint32_t* piNumDataStreams)
{
    return call_frame(
        "DevGetNumDataStreams", GENTL_HERE, FrameKind::Ordinary,
        [&](TraceText& text) { text.pointer("hDevice", hDevice).pointee("piNumDataStreams", piNumDataStreams); },
        [&]() -> Error {
            return with_found(lookup_device(hDevice), [&](auto& device) {
                return device.GetNumDataStreams(piNumDataStreams);
            });
        },
        [&](TraceText& text) { text.pointee("piNumDataStreams", piNumDataStreams); });
}

// iIndex, the buffer and its size go to the device unchecked, so the range check on the index
// belongs to GetDataStreamID.
GC_API DevGetDataStreamID(DEV_HANDLE hDevice, uint32_t iIndex, char* sDataStreamID, size_t* piSize)
{
    return call_frame(
        "DevGetDataStreamID", GENTL_HERE, FrameKind::Ordinary,
        [&](TraceText& text) {
            // sDataStreamID is an output buffer that may still be uninitialised here, so just its
            // address is traced. Its text is read in the last lambda, once the device has had the
            // chance to fill it.
            text.pointer("hDevice", hDevice)
                .number("iIndex", iIndex)
                .pointer("sDataStreamID", sDataStreamID)
                .pointee("piSize", piSize);
        },
        [&]() -> Error {
            return with_found(lookup_device(hDevice), [&](auto& device) {
                return device.GetDataStreamID(iIndex, sDataStreamID, piSize);
            });
        },
        [&](TraceText& text) { text.string("sDataStreamID", sDataStreamID).pointee("piSize", piSize); });
}

GC_API DevOpenDataStream(DEV_HANDLE hDevice, const char* sDataStreamID, DS_HANDLE* phDataStream)
{
    return call_frame(
        "DevOpenDataStream", GENTL_HERE, FrameKind::Ordinary,
        [&](TraceText& text) {
            // Here the ID is an input that the caller has already filled, so it can be traced as
            // text before the call, unlike the buffer in DevGetDataStreamID.
            text.pointer("hDevice", hDevice)
                .string("sDataStreamID", sDataStreamID)
                .pointee_handle("phDataStream", phDataStream);
        },
        [&]() -> Error {
            return with_found(lookup_device(hDevice), [&](auto& device) {
                return device.OpenDataStream(sDataStreamID, phDataStream);
            });
        },
        [&](TraceText& text) { text.pointee_handle("phDataStream", phDataStream); });
}

GC_API DevGetInfo(DEV_HANDLE hDevice, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    return call_frame(
        "DevGetInfo", GENTL_HERE, FrameKind::Ordinary,
        [&](TraceText& text) {
            // pBuffer is untyped and the device has not yet reported a type, so the entry text
            // shows its address and not its content.
            text.pointer("hDevice", hDevice)
                .enumeration("iInfoCmd", EnumKind::DeviceInfoCmd, iInfoCmd)
                .pointee_enum("piType", EnumKind::InfoDatatype, piType)
                .pointer("pBuffer", pBuffer)
                .pointee("piSize", piSize);
        },
        [&]() -> Error {
            return with_found(lookup_device(hDevice), [&](auto& device) {
                return device.GetInfo(iInfoCmd, piType, pBuffer, piSize);
            });
        },
        [&](TraceText& text) {
            // By now piType can tell how to read pBuffer, which is why dump_void_ptr gets both.
            // The quoted expression is just a label in the trace; renaming a parameter does not
            // update it.
            text.pointee_enum("piType", EnumKind::InfoDatatype, piType)
                .item(Debug::dump_void_ptr("Debug::dump_void_ptr(pBuffer, piType)", pBuffer, piType))
                .pointee("piSize", piSize);
        });
}

// The parent handle is written by the device itself. No result text is produced, so the handle
// stored in phIface does not appear in the trace after the call.
GC_API DevGetParentIF(DEV_HANDLE hDevice, IF_HANDLE* phIface)
{
    return call_frame(
        "DevGetParentIF", GENTL_HERE, FrameKind::Ordinary,
        [&](TraceText& text) { text.pointer("hDevice", hDevice).pointee_handle("phIface", phIface); },
        [&]() -> Error {
            return with_found(lookup_device(hDevice), [&](auto& device) { return device.GetParentIF(phIface); });
        },
        no_trace_text);
}

// Closing is work for the parent interface and not for the device, so the lookup is written out
// here instead of going through with_found.
GC_API DevClose(DEV_HANDLE hDevice)
{
    return call_frame(
        "DevClose", GENTL_HERE, FrameKind::Ordinary, [&](TraceText& text) { text.pointer("hDevice", hDevice); },
        [&]() -> Error {
            // This local keeps the lookup result in scope until CloseDevice has returned, so the
            // reference passed below does not outlive it.
            auto device = lookup_device(hDevice);
            // A failed lookup ends the call with its own error. The result must be tested before
            // it is dereferenced; std::move hands the error over without a copy.
            if (!device)
                return std::move(device.error());
            // One dereference gives the pointer held by the lookup result, the second gives the
            // device that the parent is asked to close.
            return (*device)->GetParentInterface().CloseDevice(**device);
        },
        no_trace_text);
}

} // namespace GenTL

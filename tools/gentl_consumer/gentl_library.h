// A GenTL producer file loaded the way strict consumers load one: dlopen,
// then every one of the 57 functions of the standard resolved at once. A file
// that lacks any of them is refused, and the missing names are reported.
#pragma once

#include "gentl_producer/gentl_api.h"

#include <expected>
#include <string>

namespace gentl_consumer {

#define GENTL_CONSUMER_FUNCTIONS(X)                                                                                    \
    X(GCGetInfo) X(GCGetLastError) X(GCInitLib) X(GCCloseLib) X(GCReadPort) X(GCWritePort) X(GCGetPortURL)            \
    X(GCGetPortInfo) X(GCRegisterEvent) X(GCUnregisterEvent) X(GCGetNumPortURLs) X(GCGetPortURLInfo)                  \
    X(GCReadPortStacked) X(GCWritePortStacked) X(EventGetData) X(EventGetDataInfo) X(EventGetInfo) X(EventFlush)      \
    X(EventKill) X(TLOpen) X(TLClose) X(TLGetInfo) X(TLGetNumInterfaces) X(TLGetInterfaceID) X(TLGetInterfaceInfo)    \
    X(TLOpenInterface) X(TLUpdateInterfaceList) X(IFClose) X(IFGetInfo) X(IFGetNumDevices) X(IFGetDeviceID)           \
    X(IFUpdateDeviceList) X(IFGetDeviceInfo) X(IFOpenDevice) X(IFGetParentTL) X(DevGetPort) X(DevGetNumDataStreams)   \
    X(DevGetDataStreamID) X(DevOpenDataStream) X(DevGetInfo) X(DevClose) X(DevGetParentIF) X(DSAnnounceBuffer)        \
    X(DSAllocAndAnnounceBuffer) X(DSFlushQueue) X(DSStartAcquisition) X(DSStopAcquisition) X(DSGetInfo)               \
    X(DSGetBufferID) X(DSClose) X(DSRevokeBuffer) X(DSQueueBuffer) X(DSGetBufferInfo) X(DSGetBufferChunkData)         \
    X(DSGetParentDev) X(DSGetNumBufferParts) X(DSGetBufferPartInfo)

/// The standard's functions of one loaded producer file.
struct gentl_library {
#define GENTL_CONSUMER_MEMBER(name) GenTL::P##name name = nullptr;
    GENTL_CONSUMER_FUNCTIONS(GENTL_CONSUMER_MEMBER)
#undef GENTL_CONSUMER_MEMBER

    /// The dlopen handle; deliberately never closed (consumers keep a producer loaded).
    void* handle = nullptr;
    std::string path;

    /// Loads `path` and resolves every function; the error names what failed.
    static std::expected<gentl_library, std::string> load(const std::string& path);

    /// The text of the calling thread's last error in this producer.
    std::string last_error() const;
};

/// The number of functions a consumer resolves.
inline constexpr int standard_function_count = 0
#define GENTL_CONSUMER_COUNT(name) +1
    GENTL_CONSUMER_FUNCTIONS(GENTL_CONSUMER_COUNT)
#undef GENTL_CONSUMER_COUNT
    ;

/// The producer file to load: `explicit_path` when given, else the first
/// ".cti" file (in name order) of the first folder of GENICAM_GENTL64_PATH
/// that holds one.
std::expected<std::string, std::string> find_producer(const std::string& explicit_path);

} // namespace gentl_consumer

// The data-stream module as the C entry points see it (operations in
// virtual-slot order). Buffer handles are resolved by the stream itself,
// never by the handle map.
#pragma once

#include "gentl_producer/Error.h"
#include "gentl_producer/IHandleTarget.h"
#include "gentl_producer/gentl_api.h"

#include <string>

namespace GenTL::Producer {

class IDevice;

class IDataStream : public IHandleTarget {
public:
    virtual Error AnnounceBuffer(void* pBuffer, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) = 0;
    // Spelled as the derived stream layers override it.
    virtual Error AllocAndAnnouceBuffer(size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) = 0;
    virtual Error FlushQueue(ACQ_QUEUE_TYPE iOperation) = 0;
    virtual Error StartAcquisition(ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) = 0;
    virtual Error StopAcquisition(ACQ_STOP_FLAGS iStopFlags) = 0;
    virtual Error GetInfo(STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = 0;
    virtual Error GetBufferID(uint32_t iIndex, BUFFER_HANDLE* phBuffer) = 0;
    virtual Error RevokeBuffer(BUFFER_HANDLE hBuffer, void** ppBuffer, void** ppPrivate) = 0;
    virtual Error QueueBuffer(BUFFER_HANDLE hBuffer) = 0;
    virtual Error GetBufferInfo(BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                size_t* piSize) = 0;
    virtual Error GetBufferChunkData(BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA* pChunkData, size_t* piNumChunks) = 0;
    virtual Error GetParentDev(DEV_HANDLE* phDevice) = 0;
    virtual Error GetBufferInfoStacked(BUFFER_HANDLE hBuffer, DS_BUFFER_INFO_STACKED* pInfoStacked,
                                       size_t iNumInfos) = 0;
    virtual std::string GetID() = 0;
    virtual void Close() = 0;
    virtual IDevice& GetParentDevice() = 0;
};

} // namespace GenTL::Producer

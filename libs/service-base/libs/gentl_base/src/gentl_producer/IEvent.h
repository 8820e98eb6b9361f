// A registered event as the C entry points see it (operations in virtual-slot
// order). GetData blocks the calling consumer thread up to its timeout.
#pragma once

#include "gentl_producer/Error.h"
#include "gentl_producer/IHandleTarget.h"
#include "gentl_producer/gentl_api.h"

namespace GenTL::Producer {

class IEvent : public IHandleTarget {
public:
    /// iTimeout in milliseconds.
    virtual Error GetData(void* pBuffer, size_t* piSize, uint64_t iTimeout) = 0;
    virtual Error GetDataInfo(const void* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
                              INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize) = 0;
    virtual Error GetInfo(EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = 0;
    virtual Error Flush() = 0;
    virtual Error Kill() = 0;
    virtual void CloseByParent() = 0;
};

} // namespace GenTL::Producer

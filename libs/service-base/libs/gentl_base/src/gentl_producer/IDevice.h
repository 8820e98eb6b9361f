// The device module as the C entry points see it (operations in virtual-slot
// order).
#pragma once

#include "gentl_producer/Error.h"
#include "gentl_producer/IHandleTarget.h"
#include "gentl_producer/gentl_api.h"

#include <string>

namespace GenTL::Producer {

class IInterface;
class IDataStream;

class IDevice : public IHandleTarget {
public:
    virtual Error GetPort(PORT_HANDLE* phRemoteDev) = 0;
    virtual Error GetNumDataStreams(uint32_t* piNumDataStreams) = 0;
    virtual Error GetDataStreamID(uint32_t iIndex, char* sDataStreamID, size_t* piSize) = 0;
    virtual Error OpenDataStream(const char* sDataStreamID, DS_HANDLE* phDataStream) = 0;
    virtual Error GetInfo(DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = 0;
    virtual Error GetParentIF(IF_HANDLE* phIface) = 0;
    virtual std::string GetID() = 0;
    virtual IInterface& GetParentInterface() = 0;
    virtual Error CloseDataStream(IDataStream& stream) = 0;
    /// The device's close after its handle stopped taking calls: its data
    /// streams, its remote port and its events (HandleMap.h has the rule).
    virtual void close_children() {}
};

} // namespace GenTL::Producer

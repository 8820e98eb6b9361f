// The transport-layer (system) module as the C entry points see it. Operations
// stand in virtual-slot order; each checks its own arguments and answers with
// a GenTL::Error (code 0, empty text on success).
#pragma once

#include "gentl_producer/Error.h"
#include "gentl_producer/IHandleTarget.h"
#include "gentl_producer/TransportLayerInfo.h"
#include "gentl_producer/gentl_api.h"

namespace GenTL::Producer {

class IInterface;

class ISystem : public IHandleTarget {
public:
    virtual Error GetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = 0;
    virtual Error GetNumInterfaces(uint32_t* piNumIfaces) = 0;
    virtual Error GetInterfaceID(uint32_t iIndex, char* sIfaceID, size_t* piSize) = 0;
    virtual Error GetInterfaceInfo(const char* sIfaceID, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                   void* pBuffer, size_t* piSize) = 0;
    virtual Error OpenInterface(const char* sIfaceID, IF_HANDLE* phIface) = 0;
    /// iTimeout in milliseconds.
    virtual Error UpdateInterfaceList(bool8_t* pbChanged, uint64_t iTimeout) = 0;
    virtual void CloseAllInterfaces() = 0;
    virtual Error CloseInterface(IInterface& iface) = 0;
    virtual TransportLayerInfoView get_info_view() = 0;
    /// The system's close after its handle stopped taking calls: its
    /// interfaces, then its events (HandleMap.h has the rule).
    virtual void close_children() { CloseAllInterfaces(); }
};

} // namespace GenTL::Producer

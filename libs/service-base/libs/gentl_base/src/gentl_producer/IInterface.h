// The interface module as the C entry points see it (operations in
// virtual-slot order).
#pragma once

#include "gentl_producer/Error.h"
#include "gentl_producer/IHandleTarget.h"
#include "gentl_producer/gentl_api.h"

#include <string>

namespace GenTL::Producer {

class ISystem;
class IDevice;

class IInterface : public IHandleTarget {
public:
    virtual Error GetInfo(INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = 0;
    virtual Error GetNumDevices(uint32_t* piNumDevices) = 0;
    virtual Error GetDeviceID(uint32_t iIndex, char* sIDeviceID, size_t* piSize) = 0;
    /// iTimeout in milliseconds.
    virtual Error UpdateDeviceList(bool8_t* pbChanged, uint64_t iTimeout) = 0;
    virtual Error GetDeviceInfo(const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                void* pBuffer, size_t* piSize) = 0;
    virtual Error OpenDevice(const char* sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlags, DEV_HANDLE* phDevice) = 0;
    virtual Error GetParentTL(TL_HANDLE* phSystem) = 0;
    virtual std::string GetID() = 0;
    virtual ISystem& GetParentSystem() = 0;
    virtual void CloseAllDevices() = 0;
    virtual Error CloseDevice(IDevice& device) = 0;
    /// The interface's close after its handle stopped taking calls: its
    /// devices, then its events (HandleMap.h has the rule).
    virtual void close_children() { CloseAllDevices(); }
};

} // namespace GenTL::Producer

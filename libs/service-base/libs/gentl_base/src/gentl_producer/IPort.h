// A register space the consumer reads and writes through the GC port
// functions: every module is one onto its own registers, the remote device
// port one onto the camera (operations in virtual-slot order).
#pragma once

#include "gentl_producer/Error.h"
#include "gentl_producer/gentl_api.h"

namespace GenTL::Producer {

class IPort {
public:
    virtual ~IPort() = default;

    virtual Error Read(uint64_t iAddress, void* pBuffer, size_t* piSize) = 0;
    virtual Error Write(uint64_t iAddress, const void* pBuffer, size_t* piSize) = 0;
    virtual Error GetPortURL(char* sURL, size_t* piSize) = 0;
    virtual Error GetPortInfo(PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = 0;
    virtual Error GetNumPortURLs(uint32_t* piNumURLs) = 0;
    virtual Error GetPortURLInfo(uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                 size_t* piSize) = 0;
    virtual Error ReadPortStacked(PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) = 0;
    virtual Error WritePortStacked(PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) = 0;

protected:
    IPort() = default;
    IPort(const IPort&) = default;
    IPort& operator=(const IPort&) = default;
};

} // namespace GenTL::Producer

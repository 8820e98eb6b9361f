// The system a test factory makes: lists a fixed number of interfaces by id,
// counts the calls the core makes on it, and can be told to throw, so tests
// can see the call frame turn an exception into an error code.
#pragma once

#include "gentl_producer/ISystem.h"
#include "gentl_producer/TrackedObject.h"

#include "test_system_factory.h"

namespace gentl_test {

class test_system final : public GenTL::Producer::ISystem, public GenTL::Producer::Util::TrackedObject {
public:
    static constexpr const char* class_name = "TestSystem";

    test_system(const GenTL::Producer::TransportLayerInfo& info, uint32_t interface_count, system_fault fault);
    ~test_system() override;

    GenTL::Error GetInfo(GenTL::TL_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType, void* pBuffer,
                         size_t* piSize) override;
    GenTL::Error GetNumInterfaces(uint32_t* piNumIfaces) override;
    GenTL::Error GetInterfaceID(uint32_t iIndex, char* sIfaceID, size_t* piSize) override;
    GenTL::Error GetInterfaceInfo(const char* sIfaceID, GenTL::INTERFACE_INFO_CMD iInfoCmd,
                                  GenTL::INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;
    GenTL::Error OpenInterface(const char* sIfaceID, GenTL::IF_HANDLE* phIface) override;
    GenTL::Error UpdateInterfaceList(GenTL::bool8_t* pbChanged, uint64_t iTimeout) override;
    void CloseAllInterfaces() override;
    GenTL::Error CloseInterface(GenTL::Producer::IInterface& iface) override;
    GenTL::Producer::TransportLayerInfoView get_info_view() override;

private:
    const GenTL::Producer::TransportLayerInfo& info_;
    uint32_t interface_count_;
    system_fault fault_;
};

} // namespace gentl_test

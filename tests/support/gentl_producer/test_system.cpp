// The test system's answers.
#include "test_system.h"

#include <fmt/core.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace gentl_test {

using GenTL::Error;

test_system::test_system(const GenTL::Producer::TransportLayerInfo& info, uint32_t interface_count,
                         system_fault fault)
    : TrackedObject(class_name), info_(info), interface_count_(interface_count), fault_(fault)
{
}

test_system::~test_system()
{
    ++counters().systems_destroyed;
}

Error test_system::GetInfo(GenTL::TL_INFO_CMD, GenTL::INFO_DATATYPE*, void*, size_t*)
{
    return {GenTL::GC_ERR_NOT_IMPLEMENTED, "not offered by the test system"};
}

Error test_system::GetNumInterfaces(uint32_t* piNumIfaces)
{
    if (fault_ == system_fault::throw_bad_alloc)
        throw std::bad_alloc();
    if (fault_ == system_fault::throw_runtime_error)
        throw std::runtime_error("test system failure");
    if (piNumIfaces == nullptr)
        return {GenTL::GC_ERR_INVALID_PARAMETER, "piNumIfaces == nullptr"};
    *piNumIfaces = interface_count_;
    return {};
}

Error test_system::GetInterfaceID(uint32_t iIndex, char* sIfaceID, size_t* piSize)
{
    if (piSize == nullptr)
        return {GenTL::GC_ERR_INVALID_PARAMETER, "piSize == nullptr"};
    if (iIndex >= interface_count_)
        return {GenTL::GC_ERR_INVALID_INDEX, "iIndex >= numInterfaces"};
    const std::string id = fmt::format("if{}", iIndex);
    const size_t capacity = *piSize;
    *piSize = id.size() + 1;
    if (sIfaceID == nullptr)
        return {};
    if (capacity < id.size() + 1)
        return {GenTL::GC_ERR_BUFFER_TOO_SMALL, std::string{}};
    std::memcpy(sIfaceID, id.c_str(), id.size() + 1);
    return {};
}

Error test_system::GetInterfaceInfo(const char*, GenTL::INTERFACE_INFO_CMD, GenTL::INFO_DATATYPE*, void*, size_t*)
{
    return {GenTL::GC_ERR_NOT_IMPLEMENTED, "not offered by the test system"};
}

Error test_system::OpenInterface(const char*, GenTL::IF_HANDLE*)
{
    return {GenTL::GC_ERR_NOT_IMPLEMENTED, "not offered by the test system"};
}

Error test_system::UpdateInterfaceList(GenTL::bool8_t* pbChanged, uint64_t)
{
    ++counters().interface_list_updates;
    if (pbChanged != nullptr)
        *pbChanged = 0;
    return {};
}

void test_system::CloseAllInterfaces()
{
    ++counters().close_all_interfaces;
}

Error test_system::CloseInterface(GenTL::Producer::IInterface&)
{
    return {GenTL::GC_ERR_NOT_IMPLEMENTED, "not offered by the test system"};
}

GenTL::Producer::TransportLayerInfoView test_system::get_info_view()
{
    return {info_.tl_type, info_.version, info_.vendor_name, info_.model_name, info_.display_name};
}

} // namespace gentl_test

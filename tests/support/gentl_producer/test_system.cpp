// The test system's answers.
#include "test_system.h"

#include "test_interface.h"

#include <fmt/core.h>

#include <new>
#include <stdexcept>

namespace gentl_test {

using GenTL::Error;
using GenTL::Producer::InterfaceInfo;

test_system::test_system(const GenTL::Producer::TransportLayerInfo& info, const factory_options& options)
    : SystemImpl(info), fault_(options.fault), device_list_failure_(options.interface_device_list_failure),
      device_ids_(options.device_ids)
{
    // A count of 2 lists "if0" and "if1"; 0 leaves the system without interfaces.
    for (uint32_t i = 0; i < options.interface_count; ++i)
        ids_.push_back(fmt::format("if{}", i));
}

test_system::~test_system()
{
    ++counters().systems_destroyed;
}

Error test_system::GetNumInterfaces(uint32_t* piNumIfaces)
{
    // Thrown before the base class is called, so the caller's count is left unwritten.
    if (fault_ == system_fault::throw_bad_alloc)
        throw std::bad_alloc();
    if (fault_ == system_fault::throw_runtime_error)
        throw std::runtime_error("test system failure");
    return SystemImpl::GetNumInterfaces(piNumIfaces);
}

Error test_system::UpdateInterfaceList(GenTL::bool8_t* pbChanged, uint64_t iTimeout)
{
    // Counted before the base class does its work, so updates that fail are included.
    ++counters().interface_list_updates;
    return SystemImpl::UpdateInterfaceList(pbChanged, iTimeout);
}

void test_system::CloseAllInterfaces()
{
    ++counters().close_all_interfaces;
    SystemImpl::CloseAllInterfaces();
}

InterfaceInfo test_system::entry_for(const std::string& id)
{
    InterfaceInfo entry;
    entry.id = id;
    entry.display_name = "Test interface " + id;
    entry.tl_type = "U3V";
    return entry;
}

GenTL::Expected<std::vector<InterfaceInfo>> test_system::EnumInterfacesImpl(uint64_t)
{
    // Keeps set_interface_ids from replacing the ids while they are being listed.
    std::lock_guard lock(ids_mutex_);
    std::vector<InterfaceInfo> list;
    for (const std::string& id : ids_)
        list.push_back(entry_for(id));
    return list;
}

GenTL::Expected<std::shared_ptr<GenTL::Producer::IInterface>> test_system::OpenInterfaceImpl(
    const InterfaceInfo& info)
{
    // Every open makes a new interface with its own copy of the device ids, so changing the ids of
    // one interface affects neither the others nor those opened later. The entry is not checked
    // against ids_.
    return std::make_shared<test_interface>(*this, info, device_ids_, device_list_failure_);
}

void test_system::set_interface_ids(std::vector<std::string> ids)
{
    {
        // Released before the event fires, so a listener can enumerate from inside its callback
        // and gets the new list.
        std::lock_guard lock(ids_mutex_);
        ids_ = std::move(ids);
    }
    fire_interface_list_changed();
}

} // namespace gentl_test

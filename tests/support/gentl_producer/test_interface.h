// The interface a test system opens: a real interface module whose device
// list is a list of ids the test can change (the devices are test devices),
// and which can be told to fail its device-list updates, so tests can see a
// system refuse to open it.
#pragma once

#include "gentl_producer/InterfaceImpl.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace gentl_test {

class test_interface final : public GenTL::Producer::InterfaceImpl {
public:
    test_interface(GenTL::Producer::ISystem& parent, GenTL::Producer::InterfaceInfo info,
                   std::vector<std::string> device_ids, std::optional<GenTL::Error> device_list_failure);

    GenTL::Expected<std::vector<GenTL::Producer::DeviceInfo>> enum_devices(uint64_t iTimeout) override;
    GenTL::Expected<std::shared_ptr<GenTL::Producer::IDevice>> open_device(
        const GenTL::Producer::DeviceInfo& info, GenTL::DEVICE_ACCESS_FLAGS iOpenFlags) override;

    /// What the next enumeration lists; announces the change with the module
    /// event, as the service does when its device list changes.
    void set_device_ids(std::vector<std::string> ids);
    /// The record an enumeration gives for an id: "<id>" as model, "SN-<id>" as
    /// serial number, version "1.<n>"; only "dev0" has a user-defined name.
    static GenTL::Producer::DeviceInfo record_for(const std::string& id);

private:
    std::mutex ids_mutex_;
    std::vector<std::string> ids_;
    std::optional<GenTL::Error> device_list_failure_;
};

} // namespace gentl_test

// The system a test factory makes: a real system module whose interface list
// is a list of ids the test can change (the interfaces are test interfaces),
// counting the calls the core makes on it, and which can be told to throw,
// so tests can see the call frame turn an exception into an error code.
#pragma once

#include "gentl_producer/SystemImpl.h"

#include "test_system_factory.h"

#include <mutex>
#include <string>
#include <vector>

namespace gentl_test {

class test_system final : public GenTL::Producer::SystemImpl {
public:
    test_system(const GenTL::Producer::TransportLayerInfo& info, const factory_options& options);
    ~test_system() override;

    GenTL::Error GetNumInterfaces(uint32_t* piNumIfaces) override;
    GenTL::Error UpdateInterfaceList(GenTL::bool8_t* pbChanged, uint64_t iTimeout) override;
    void CloseAllInterfaces() override;

    GenTL::Expected<std::vector<GenTL::Producer::InterfaceInfo>> EnumInterfacesImpl(uint64_t iTimeout) override;
    GenTL::Expected<std::shared_ptr<GenTL::Producer::IInterface>> OpenInterfaceImpl(
        const GenTL::Producer::InterfaceInfo& info) override;

    /// What the next enumeration lists; announces the change with the module
    /// event, as the service does when its interface list changes.
    void set_interface_ids(std::vector<std::string> ids);
    /// The list entry an enumeration gives for an id.
    static GenTL::Producer::InterfaceInfo entry_for(const std::string& id);

private:
    std::mutex ids_mutex_;
    std::vector<std::string> ids_;
    system_fault fault_;
    std::optional<GenTL::Error> device_list_failure_;
    std::vector<std::string> device_ids_;
};

} // namespace gentl_test

// The interface a test system opens: knows its id and parent, lists no
// devices, and can be told to fail its first device-list update, so tests
// can see a system refuse to open it. Stands in for the interface module.
#pragma once

#include "gentl_producer/Error.h"

#include "stub_modules.h"

#include <optional>
#include <string>

namespace gentl_test {

class test_interface final : public GenTL::Producer::IInterface, public stub_port_and_events {
public:
    test_interface(GenTL::Producer::ISystem& parent, std::string id, std::optional<GenTL::Error> device_list_failure)
        : parent_(parent), id_(std::move(id)), device_list_failure_(std::move(device_list_failure))
    {
    }

    GenTL::Error GetInfo(GenTL::INTERFACE_INFO_CMD, GenTL::INFO_DATATYPE*, void*, size_t*) override
    {
        return not_offered();
    }
    GenTL::Error GetNumDevices(uint32_t*) override { return not_offered(); }
    GenTL::Error GetDeviceID(uint32_t, char*, size_t*) override { return not_offered(); }
    GenTL::Error UpdateDeviceList(GenTL::bool8_t* pbChanged, uint64_t) override
    {
        if (device_list_failure_)
            return *device_list_failure_;
        if (pbChanged != nullptr)
            *pbChanged = 0;
        return {};
    }
    GenTL::Error GetDeviceInfo(const char*, GenTL::DEVICE_INFO_CMD, GenTL::INFO_DATATYPE*, void*, size_t*) override
    {
        return not_offered();
    }
    GenTL::Error OpenDevice(const char*, GenTL::DEVICE_ACCESS_FLAGS, GenTL::DEV_HANDLE*) override
    {
        return not_offered();
    }
    GenTL::Error GetParentTL(GenTL::TL_HANDLE*) override { return not_offered(); }
    std::string GetID() override { return id_; }
    GenTL::Producer::ISystem& GetParentSystem() override { return parent_; }
    void CloseAllDevices() override {}
    GenTL::Error CloseDevice(GenTL::Producer::IDevice&) override { return not_offered(); }

private:
    GenTL::Producer::ISystem& parent_;
    std::string id_;
    std::optional<GenTL::Error> device_list_failure_;
};

} // namespace gentl_test

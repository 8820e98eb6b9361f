// The device a test interface opens: knows its id, parent and the flags it
// was opened with, and answers its access status from them (read-only opens
// report "open read-only", the others "open read-write"). Stands in for the
// device module.
#pragma once

#include "gentl_producer/InfoCopyOut.h"

#include "stub_modules.h"

#include <string>

namespace gentl_test {

class test_device final : public GenTL::Producer::IDevice, public stub_port_and_events {
public:
    test_device(GenTL::Producer::IInterface& parent, std::string id, GenTL::DEVICE_ACCESS_FLAGS flags)
        : parent_(parent), id_(std::move(id)), flags_(flags)
    {
    }

    GenTL::Error GetPort(GenTL::PORT_HANDLE*) override { return not_offered(); }
    GenTL::Error GetNumDataStreams(uint32_t*) override { return not_offered(); }
    GenTL::Error GetDataStreamID(uint32_t, char*, size_t*) override { return not_offered(); }
    GenTL::Error OpenDataStream(const char*, GenTL::DS_HANDLE*) override { return not_offered(); }
    GenTL::Error GetInfo(GenTL::DEVICE_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType, void* pBuffer,
                         size_t* piSize) override
    {
        if (iInfoCmd != GenTL::DEVICE_INFO_ACCESS_STATUS)
            return not_offered();
        const int32_t status = flags_ == GenTL::DEVICE_ACCESS_READONLY ? GenTL::DEVICE_ACCESS_STATUS_OPEN_READONLY
                                                                       : GenTL::DEVICE_ACCESS_STATUS_OPEN_READWRITE;
        return GenTL::Producer::Util::copy_info_int32(piType, pBuffer, piSize, status);
    }
    GenTL::Error GetParentIF(GenTL::IF_HANDLE*) override { return not_offered(); }
    std::string GetID() override { return id_; }
    GenTL::Producer::IInterface& GetParentInterface() override { return parent_; }
    GenTL::Error CloseDataStream(GenTL::Producer::IDataStream&) override { return not_offered(); }

private:
    GenTL::Producer::IInterface& parent_;
    std::string id_;
    GenTL::DEVICE_ACCESS_FLAGS flags_;
};

} // namespace gentl_test

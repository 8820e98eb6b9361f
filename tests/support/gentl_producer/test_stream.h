// The data stream a test device opens: knows its id and parent device and
// counts how often it was closed. Stands in for the data stream module.
#pragma once

#include "stub_modules.h"

#include <atomic>
#include <string>

namespace gentl_test {

class test_stream final : public GenTL::Producer::IDataStream, public stub_port_and_events {
public:
    test_stream(GenTL::Producer::IDevice& parent, std::string id) : parent_(parent), id_(std::move(id)) {}

    GenTL::Error AnnounceBuffer(void*, size_t, void*, GenTL::BUFFER_HANDLE*) override { return not_offered(); }
    GenTL::Error AllocAndAnnouceBuffer(size_t, void*, GenTL::BUFFER_HANDLE*) override { return not_offered(); }
    GenTL::Error FlushQueue(GenTL::ACQ_QUEUE_TYPE) override { return not_offered(); }
    GenTL::Error StartAcquisition(GenTL::ACQ_START_FLAGS, uint64_t) override { return not_offered(); }
    GenTL::Error StopAcquisition(GenTL::ACQ_STOP_FLAGS) override { return not_offered(); }
    GenTL::Error GetInfo(GenTL::STREAM_INFO_CMD, GenTL::INFO_DATATYPE*, void*, size_t*) override
    {
        return not_offered();
    }
    GenTL::Error GetBufferID(uint32_t, GenTL::BUFFER_HANDLE*) override { return not_offered(); }
    GenTL::Error RevokeBuffer(GenTL::BUFFER_HANDLE, void**, void**) override { return not_offered(); }
    GenTL::Error QueueBuffer(GenTL::BUFFER_HANDLE) override { return not_offered(); }
    GenTL::Error GetBufferInfo(GenTL::BUFFER_HANDLE, GenTL::BUFFER_INFO_CMD, GenTL::INFO_DATATYPE*, void*,
                               size_t*) override
    {
        return not_offered();
    }
    GenTL::Error GetBufferChunkData(GenTL::BUFFER_HANDLE, GenTL::SINGLE_CHUNK_DATA*, size_t*) override
    {
        return not_offered();
    }
    GenTL::Error GetParentDev(GenTL::DEV_HANDLE*) override { return not_offered(); }
    GenTL::Error GetBufferInfoStacked(GenTL::BUFFER_HANDLE, GenTL::DS_BUFFER_INFO_STACKED*, size_t) override
    {
        return not_offered();
    }
    std::string GetID() override { return id_; }
    void Close() override { ++closes; }
    GenTL::Producer::IDevice& GetParentDevice() override { return parent_; }

    std::atomic<int> closes{0};

private:
    GenTL::Producer::IDevice& parent_;
    std::string id_;
};

} // namespace gentl_test

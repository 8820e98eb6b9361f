// EVENT_REMOTE_DEVICE of a USB3 Vision device: the camera's raw event packets
// ("U3VE" prefix, command 0x0C00) as the service received them, queued in
// arrival order (at most 1000; further ones are dropped until the consumer
// takes some), handed out by EventGetData in 576-byte records and parsed for
// EventGetDataInfo. Events the service raises itself arrive without bytes and
// are queued as 24-byte packets of the same format.
#pragma once

#include "gentl_producer/EventImplBase2.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace u3vdrv::gentl {

class remote_device_event final : public GenTL::Producer::EventImplBase2 {
public:
    static constexpr size_t record_bytes = 576;
    static constexpr size_t max_data_bytes = 552;
    static constexpr size_t max_queued = 1000;
    static constexpr uint32_t packet_prefix = 0x45563355; // "U3VE"

    remote_device_event();

    void push_packet(std::vector<uint8_t> packet);
    void push_packet(const uint8_t* bytes, size_t length);
    /// A 24-byte event packet for an event without bytes; ids above 0xFFFF are refused.
    void report_software_event(uint64_t event_id, uint64_t timestamp);

    /// The 24-byte packet report_software_event queues.
    static std::vector<uint8_t> make_software_packet(uint16_t event_id, uint64_t timestamp);

protected:
    size_t GetNumQueuedInternal(Lock& lock) override;
    void FlushInternal(Lock& lock) override;
    GenTL::Error GetDataInternal(Lock& lock, void* pBuffer, size_t* piSize) override;
    GenTL::Error GetDataInfoInternal(const void* pInBuffer, size_t iInSize, GenTL::EVENT_DATA_INFO_CMD iInfoCmd,
                                     GenTL::INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize) override;

private:
    std::mutex mutex_;
    std::deque<std::vector<uint8_t>> packets_;
};

} // namespace u3vdrv::gentl

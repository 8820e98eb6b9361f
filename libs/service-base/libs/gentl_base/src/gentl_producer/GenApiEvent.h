// EVENT_MODULE of the system, interface and device: a queue of 648-byte
// records (event id, four values, data size, up to 600 data bytes) pushed when
// a module's lists change. At most 1000 records wait; further ones are dropped.
#pragma once

#include "gentl_producer/RecordQueueEvent.h"

#include <cstddef>
#include <memory>

namespace GenTL::Producer {

class GenApiEvent final : public RecordQueueEvent<648> {
public:
    static constexpr size_t data_bytes = 600;
    static constexpr size_t data_offset = 48;
    static constexpr size_t size_offset = 40;

    explicit GenApiEvent(EVENT_TYPE event_type);

    /// Queues a record with min(size, 600) data bytes; drops it when 1000 wait.
    void push(uint64_t event_id, const void* data, size_t size, uint64_t value0 = 0, uint64_t value1 = 0,
              uint64_t value2 = 0, uint64_t value3 = 0);

    /// The record the consumer receives.
    static Record make_record(uint64_t event_id, const void* data, size_t size, uint64_t value0, uint64_t value1,
                              uint64_t value2, uint64_t value3);

protected:
    Error GetDataInfoInternal(const void* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
                              INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize) override;
};

/// A new module event (EVENT_MODULE) in one allocation.
std::shared_ptr<GenApiEvent> make_module_event();

} // namespace GenTL::Producer

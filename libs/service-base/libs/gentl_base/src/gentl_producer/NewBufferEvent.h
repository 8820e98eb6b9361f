// The EVENT_NEW_BUFFER event of a data stream: the only way a filled buffer
// reaches the consumer. It keeps no queue of its own but hands out the oldest
// buffer of the stream's output queue as a 16-byte record {buffer handle,
// private pointer}, and waits under that queue's mutex, so appending a buffer
// and waking a waiter can never miss each other.
//
// Created by the stream's event slot when the consumer registers the event;
// it shares the output queue with the stream.
#pragma once

#include "gentl_producer/EventImplBase2.h"
#include "gentl_producer/OutputQueue.h"

#include <memory>

namespace GenTL::Producer {

class NewBufferEvent final : public EventImplBase2 {
public:
    static constexpr size_t record_bytes = sizeof(EVENT_NEW_BUFFER_DATA);

    explicit NewBufferEvent(std::shared_ptr<OutputQueue> queue);

    /// The stream appended `n` buffers under the queue's mutex (`lock`):
    /// counts them as fired and wakes every waiter.
    void buffers_queued(Lock& lock, size_t n) { notify_data_pushed(lock, n); }

protected:
    size_t GetNumQueuedInternal(Lock& lock) override;
    void FlushInternal(Lock& lock) override;
    Error GetDataInternal(Lock& lock, void* pBuffer, size_t* piSize) override;
    Error GetDataInfoInternal(const void* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
                              INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize) override;

private:
    std::shared_ptr<OutputQueue> queue_;
};

/// Sets every buffer of the queue back to "announced" and empties it; the
/// caller holds the queue's mutex.
void discard_output_locked(OutputQueue& queue);

} // namespace GenTL::Producer

// Handing filled buffers of the output queue to the consumer.
#include "gentl_producer/NewBufferEvent.h"

#include "gentl_producer/ApiTrace.h"
#include "gentl_producer/Buffer.h"
#include "gentl_producer/InfoCopyOut.h"
#include "gds_helper/log/log.h"

#include <spdlog/logger.h>

#include <cstring>

namespace GenTL::Producer {

// Gives the consumer access to a stream's output queue through the hooks that EventImplBase2
// calls: counting, flushing, taking the oldest buffer and decoding a record taken earlier. The
// hooks that touch the queue receive the lock on its mutex and take none themselves. A buffer
// leaves the queue either as a record or by a flush, and both ways set it back to announced.
void discard_output_locked(OutputQueue& queue)
{
    for (Buffer* buffer : queue.buffers)
        buffer->set_status(Buffer::announced);
    queue.buffers.clear();
}

// The base is initialised before queue_, so the parameter still holds the queue when its mutex
// address is taken; the move comes afterwards.
NewBufferEvent::NewBufferEvent(std::shared_ptr<OutputQueue> queue)
    : EventImplBase2(&queue->mutex, EVENT_NEW_BUFFER, record_bytes, sizeof(void*)), queue_(std::move(queue))
{
}

size_t NewBufferEvent::GetNumQueuedInternal(Lock&)
{
    return queue_->buffers.size();
}

void NewBufferEvent::FlushInternal(Lock&)
{
    discard_output_locked(*queue_);
}

Error NewBufferEvent::GetDataInternal(Lock&, void* pBuffer, size_t* piSize)
{
    // Checked before the buffer leaves the queue: it must not be lost.
    if (pBuffer == nullptr)
        return {GC_ERR_INVALID_PARAMETER, "pBuffer == nullptr"};
    // front() needs a non-empty queue, so the caller must have seen a queued buffer under this
    // same lock.
    Buffer* buffer = queue_->buffers.front();
    queue_->buffers.erase(queue_->buffers.begin());
    // Copied out while the buffer is still ours, so nothing has to read the buffer object after
    // its status changes.
    const EVENT_NEW_BUFFER_DATA record{buffer->handle, buffer->user_ptr};
    if (spdlog::logger* logger = api_trace_logger(trace_bits::buffers, gds_helper::log::level::trace))
        logger->trace("OutputQueue EVENT_NEW_BUFFER_DATA: ptr={}.", static_cast<const void*>(buffer));
    // Last: from here on the consumer may queue or revoke it.
    buffer->set_status(Buffer::announced);
    std::memcpy(pBuffer, &record, sizeof record);
    *piSize = sizeof record;
    return {};
}

Error NewBufferEvent::GetDataInfoInternal(const void* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
                                          INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize)
{
    if (iInSize < record_bytes)
        return {GC_ERR_INVALID_PARAMETER, "iInSize too small. Expected {} bytes.", record_bytes};
    EVENT_NEW_BUFFER_DATA record{};
    // Copied into a local because the consumer's bytes need not be aligned for the record; input
    // beyond record_bytes is ignored.
    std::memcpy(&record, pInBuffer, sizeof record);
    switch (iInfoCmd) {
    case EVENT_DATA_ID: return Util::copy_info_ptr(piType, pOutBuffer, piOutSize, record.BufferHandle);
    case EVENT_DATA_VALUE: return Util::copy_info_ptr(piType, pOutBuffer, piOutSize, record.UserPointer);
    case EVENT_DATA_NUMID:
        // The same handle as EVENT_DATA_ID, given as a number instead of a pointer.
        return Util::copy_info_uint64(piType, pOutBuffer, piOutSize, reinterpret_cast<uintptr_t>(record.BufferHandle));
    default: return {GC_ERR_NOT_IMPLEMENTED, std::string{}};
    }
}

} // namespace GenTL::Producer

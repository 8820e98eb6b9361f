// An event whose records are fixed-size byte arrays kept in a bounded queue:
// the queueing, counting, flushing and taking shared by the error and module events.
#pragma once

#include "gentl_producer/EventImplBase2.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <deque>
#include <mutex>

namespace GenTL::Producer {

template <size_t RecordBytes>
class RecordQueueEvent : public EventImplBase2 {
public:
    static constexpr size_t record_bytes = RecordBytes;
    static constexpr size_t max_waiting = 1000;

    using Record = std::array<unsigned char, record_bytes>;

protected:
    RecordQueueEvent(EVENT_TYPE event_type, size_t max_data_size)
        : EventImplBase2(&mutex_, event_type, record_bytes, max_data_size)
    {
    }

    /// Queues a record; drops it when max_waiting already wait.
    void enqueue(const Record& record)
    {
        Lock lock(mutex_);
        if (records_.size() >= max_waiting)
            return;
        records_.push_back(record);
        notify_data_pushed(lock, 1);
    }

    size_t GetNumQueuedInternal(Lock&) override { return records_.size(); }

    void FlushInternal(Lock&) override { records_.clear(); }

    Error GetDataInternal(Lock&, void* pBuffer, size_t* piSize) override
    {
        if (*piSize < record_bytes)
            return buffer_too_small(record_bytes, *piSize);
        // Checked before anything is taken: the record must not be lost.
        if (pBuffer == nullptr)
            return {GC_ERR_INVALID_PARAMETER, "pBuffer == nullptr"};
        std::memcpy(pBuffer, records_.front().data(), record_bytes);
        *piSize = record_bytes;
        records_.pop_front();
        return {};
    }

private:
    std::mutex mutex_;
    std::deque<Record> records_;
};

} // namespace GenTL::Producer

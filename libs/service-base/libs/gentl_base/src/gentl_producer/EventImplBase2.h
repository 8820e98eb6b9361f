// The waiting side of every event that keeps its own queue of fixed-size
// records (error, module and remote-device events): GetData with timeout,
// kill and close-by-parent, and the EVENT_INFO queries. The derived class owns
// the mutex and the queue; the base guards its counters with that same mutex.
//
// Each record goes to exactly one waiter and each kill ends exactly one wait.
// Timed waits run on the steady clock, so setting the wall clock neither ends
// a wait early nor stretches it.
#pragma once

#include "gentl_producer/Error.h"
#include "gentl_producer/IEvent.h"
#include "gentl_producer/gentl_api.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace GenTL::Producer {

class EventImplBase2 : public IEvent {
public:
    using Lock = std::unique_lock<std::mutex>;

    /// `mutex` is the derived object's own; it may not be constructed yet.
    EventImplBase2(std::mutex* mutex, EVENT_TYPE event_type, size_t record_size, size_t max_data_size);

    Error GetData(void* pBuffer, size_t* piSize, uint64_t iTimeout) override;
    Error GetDataInfo(const void* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                      void* pOutBuffer, size_t* piOutSize) override;
    Error GetInfo(EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;
    Error Flush() override;
    Error Kill() override;
    void CloseByParent() override;

protected:
    /// Records waiting. Called with the mutex held.
    virtual size_t GetNumQueuedInternal(Lock& lock) = 0;
    /// Drops every waiting record. Called with the mutex held.
    virtual void FlushInternal(Lock& lock) = 0;
    /// Copies the oldest record out and removes it; called with the mutex held,
    /// only when a record waits and *piSize is at least the record size.
    virtual Error GetDataInternal(Lock& lock, void* pBuffer, size_t* piSize) = 0;
    /// Answers a query about a record the consumer got; the three pointers are not null.
    virtual Error GetDataInfoInternal(const void* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
                                      INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize) = 0;

    /// After pushing n records, still under the mutex: counts them and wakes every waiter.
    void notify_data_pushed(Lock& lock, size_t n);

    /// "Buffer too small, expected {record} bytes ({provided} provided)".
    static Error buffer_too_small(size_t expected, size_t provided);

    size_t record_size() const noexcept { return record_size_; }

private:
    const int32_t event_type_;
    const size_t record_size_;
    const size_t max_data_size_;
    std::mutex* const mutex_;
    std::condition_variable data_pushed_;
    uint64_t num_fired_ = 0;
    /// Kills not yet taken by a wait. Unsigned and wide: a consumer that kills
    /// without ever waiting cannot make it overflow (a signed 32-bit count
    /// overflowed after 2^31 kills, and a negative count sent the next wait
    /// to take a record from an empty queue).
    uint64_t kill_count_ = 0;
    bool closed_by_parent_ = false;
};

} // namespace GenTL::Producer

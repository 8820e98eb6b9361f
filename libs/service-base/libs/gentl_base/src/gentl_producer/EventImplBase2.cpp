// Waiting, kill, close and info queries of the queued events.
#include "gentl_producer/EventImplBase2.h"

#include "gentl_producer/InfoCopyOut.h"

#include <chrono>

namespace GenTL::Producer {
namespace {

// Blocks consumers until a record, a kill, a close or a timeout ends the wait, and answers queries
// about the queue. The derived class holds the records; the counters and the closed flag here are
// read and changed under its mutex. Code that pushes records calls notify_data_pushed with that
// mutex held, and one condition variable serves pushes, kills and the close, so GetData examines
// the state again after each wakeup.
Error closed_by_parent()
{
    return {GC_ERR_ABORT, "Event closed by parent."};
}

} // namespace

EventImplBase2::EventImplBase2(std::mutex* mutex, EVENT_TYPE event_type, size_t record_size, size_t max_data_size)
    : event_type_(event_type), record_size_(record_size), max_data_size_(max_data_size), mutex_(mutex)
{
}

Error EventImplBase2::buffer_too_small(size_t expected, size_t provided)
{
    return {GC_ERR_BUFFER_TOO_SMALL, "Buffer too small, expected {} bytes ({} provided)", expected, provided};
}

Error EventImplBase2::GetData(void* pBuffer, size_t* piSize, uint64_t iTimeout)
{
    if (piSize == nullptr)
        return {GC_ERR_INVALID_PARAMETER, "piSize == nullptr"};
    // A size query: the record size, nothing taken from the queue, no wait.
    if (pBuffer == nullptr) {
        *piSize = record_size_;
        return {};
    }
    if (*piSize < record_size_) {
        // The size the caller gave is saved for the message before *piSize is overwritten with the
        // size needed for a retry.
        const size_t provided = *piSize;
        *piSize = record_size_;
        return buffer_too_small(record_size_, provided);
    }

    using clock = std::chrono::steady_clock;
    const clock::time_point now = clock::now();
    // Adding a huge timeout to now would overflow the clock's counter. With a 64-bit nanosecond
    // clock the remainder is below about 9.2e12 ms, so a larger timeout is treated as infinite.
    // The deadline is fixed before locking, so time spent getting the mutex counts towards the
    // timeout.
    const auto longest = std::chrono::duration_cast<std::chrono::milliseconds>(clock::time_point::max() - now);
    // An infinite timeout, or one whose deadline the clock cannot hold, waits without a limit.
    const bool unlimited = iTimeout == GENTL_INFINITE || iTimeout >= static_cast<uint64_t>(longest.count());
    const clock::time_point deadline =
        unlimited ? clock::time_point::max() : now + std::chrono::milliseconds(static_cast<int64_t>(iTimeout));

    Lock lock(*mutex_);
    // Once the parent has closed the event, records still queued are not delivered and pending
    // kills are not used up.
    if (closed_by_parent_)
        return closed_by_parent();
    // The state is tested before the first wait, so a timeout of 0 still returns a record or kill
    // that is already there. notify_all may wake several waiters for one record; those that find
    // the queue empty wait again for the rest of the same deadline.
    for (;;) {
        if (GetNumQueuedInternal(lock) != 0 || kill_count_ != 0) {
            // A pending kill wins over waiting records.
            if (kill_count_ != 0) {
                // One kill is consumed per call and the queue is left alone: with two kills
                // pending and one record waiting, two calls abort and the third gets the record.
                --kill_count_;
                return {GC_ERR_ABORT, std::string{}};
            }
            return GetDataInternal(lock, pBuffer, piSize);
        }
        if (unlimited) {
            data_pushed_.wait(lock);
        } else {
            data_pushed_.wait_until(lock, deadline);
            if (clock::now() >= deadline)
                return {GC_ERR_TIMEOUT, "Timeout elapsed while waiting for event"};
        }
        if (closed_by_parent_)
            return closed_by_parent();
    }
}

Error EventImplBase2::GetDataInfo(const void* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
                                  INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize)
{
    if (pInBuffer == nullptr)
        return {GC_ERR_INVALID_PARAMETER, "pInBuffer == nullptr"};
    if (piType == nullptr)
        return {GC_ERR_INVALID_PARAMETER, "piType == nullptr"};
    if (piOutSize == nullptr)
        return {GC_ERR_INVALID_PARAMETER, "piOutSize == nullptr"};
    return GetDataInfoInternal(pInBuffer, iInSize, iInfoCmd, piType, pOutBuffer, piOutSize);
}

Error EventImplBase2::GetInfo(EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    using namespace Util;
    if (piType == nullptr)
        return {GC_ERR_INVALID_PARAMETER, "piType == nullptr"};
    if (piSize == nullptr)
        return {GC_ERR_INVALID_PARAMETER, "piSize == nullptr"};
    switch (iInfoCmd) {
    case EVENT_EVENT_TYPE: return copy_info_int32(piType, pBuffer, piSize, event_type_);
    case EVENT_NUM_IN_QUEUE: {
        Lock lock(*mutex_);
        const size_t queued = GetNumQueuedInternal(lock);
        // The count is taken under the mutex, but the copy into the caller's memory happens after
        // unlocking, so it does not hold up pushes or waits.
        lock.unlock();
        return copy_info_sizet(piType, pBuffer, piSize, queued);
    }
    case EVENT_NUM_FIRED: {
        Lock lock(*mutex_);
        // Counts records pushed since the event was made; reading or flushing them does not lower
        // it.
        const uint64_t fired = num_fired_;
        lock.unlock();
        return copy_info_uint64(piType, pBuffer, piSize, fired);
    }
    case EVENT_SIZE_MAX: return copy_info_sizet(piType, pBuffer, piSize, record_size_);
    case EVENT_INFO_DATA_SIZE_MAX: return copy_info_sizet(piType, pBuffer, piSize, max_data_size_);
    default: return {GC_ERR_NOT_IMPLEMENTED, std::string{}};
    }
}

Error EventImplBase2::Flush()
{
    Lock lock(*mutex_);
    FlushInternal(lock);
    return {};
}

Error EventImplBase2::Kill()
{
    Lock lock(*mutex_);
    // The count is kept even when nobody waits, so the next GetData with a large enough buffer
    // ends at once.
    ++kill_count_;
    data_pushed_.notify_all();
    return {};
}

void EventImplBase2::CloseByParent()
{
    Lock lock(*mutex_);
    closed_by_parent_ = true;
    data_pushed_.notify_all();
}

void EventImplBase2::notify_data_pushed(Lock&, size_t n)
{
    num_fired_ += n;
    data_pushed_.notify_all();
}

} // namespace GenTL::Producer

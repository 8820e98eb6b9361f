// EVENT_ERROR of a device: a queue of 260-byte records (int32 GenTL code, then
// the text NUL-terminated in 256 bytes) that the device fires when it is lost
// or fails. At most 1000 records wait; further ones are dropped.
#pragma once

#include "gentl_producer/EventImplBase2.h"

#include <array>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>

namespace GenTL::Producer {

class ErrorEvent final : public EventImplBase2 {
public:
    static constexpr size_t record_bytes = 260;
    static constexpr size_t text_bytes = 256;
    static constexpr size_t max_waiting = 1000;

    using Record = std::array<unsigned char, record_bytes>;

    ErrorEvent();

    /// Queues a record (the text cut to 255 bytes); drops it when 1000 wait.
    void fire(int32_t code, std::string_view text);

    /// The record the consumer receives for (code, text).
    static Record make_record(int32_t code, std::string_view text);

protected:
    size_t GetNumQueuedInternal(Lock& lock) override;
    void FlushInternal(Lock& lock) override;
    Error GetDataInternal(Lock& lock, void* pBuffer, size_t* piSize) override;
    Error GetDataInfoInternal(const void* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
                              INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize) override;

private:
    std::mutex mutex_;
    std::deque<Record> records_;
};

/// A new error event in one allocation.
std::shared_ptr<ErrorEvent> make_error_event();

} // namespace GenTL::Producer

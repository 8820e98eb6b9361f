// EVENT_ERROR of a device: a queue of 260-byte records (int32 GenTL code, then
// the text NUL-terminated in 256 bytes) that the device fires when it is lost
// or fails. At most 1000 records wait; further ones are dropped.
#pragma once

#include "gentl_producer/RecordQueueEvent.h"

#include <cstddef>
#include <memory>
#include <string_view>

namespace GenTL::Producer {

class ErrorEvent final : public RecordQueueEvent<260> {
public:
    static constexpr size_t text_bytes = 256;

    ErrorEvent();

    /// Queues a record (the text cut to 255 bytes); drops it when 1000 wait.
    void fire(int32_t code, std::string_view text);

    /// The record the consumer receives for (code, text).
    static Record make_record(int32_t code, std::string_view text);

protected:
    Error GetDataInfoInternal(const void* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
                              INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize) override;
};

/// A new error event in one allocation.
std::shared_ptr<ErrorEvent> make_error_event();

} // namespace GenTL::Producer

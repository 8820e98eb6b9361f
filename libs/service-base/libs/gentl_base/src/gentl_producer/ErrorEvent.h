// EVENT_ERROR of a device: a queue of 1029-byte records (int32 GenTL code, then
// the text NUL-terminated in 1025 bytes) that the device fires when it is lost
// or fails. A text is kept as the last error keeps it: whole up to 1024 bytes,
// else cut with "...". At most 1000 records wait (1,029,000 bytes of records
// at most); further ones are dropped.
#pragma once

#include "gentl_producer/LastError.h"
#include "gentl_producer/RecordQueueEvent.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace GenTL::Producer {

class ErrorEvent final : public RecordQueueEvent<sizeof(int32_t) + max_last_error_text + 1> {
public:
    static constexpr size_t text_bytes = max_last_error_text + 1;

    ErrorEvent();

    /// Queues a record (the text bounded as copy_error_text does); drops it
    /// when 1000 wait.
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

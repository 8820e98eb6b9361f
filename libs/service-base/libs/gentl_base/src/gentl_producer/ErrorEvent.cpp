// The error event's records and queries.
#include "gentl_producer/ErrorEvent.h"

#include "gentl_producer/InfoCopyOut.h"

#include <algorithm>
#include <cstring>

namespace GenTL::Producer {

// Packs an error code and its text into a fixed-size record and unpacks such a record when the
// consumer asks about it. fire builds the record first and then queues it through the base class;
// GetDataInfoInternal works on the bytes the consumer passes in and does not touch the queue.
ErrorEvent::ErrorEvent() : RecordQueueEvent(EVENT_ERROR, text_bytes) {}

ErrorEvent::Record ErrorEvent::make_record(int32_t code, std::string_view text)
{
    // The record starts zeroed, so copying at most 255 text bytes leaves a terminating NUL: 300
    // characters are cut to 255 at offsets 4 to 258, and byte 259 stays 0.
    Record record{};
    std::memcpy(record.data(), &code, sizeof code);
    const size_t length = std::min(text.size(), text_bytes - 1);
    std::memcpy(record.data() + sizeof code, text.data(), length);
    return record;
}

void ErrorEvent::fire(int32_t code, std::string_view text)
{
    const Record record = make_record(code, text);
    enqueue(record);
}

Error ErrorEvent::GetDataInfoInternal(const void* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
                                      INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize)
{
    if (iInSize < record_bytes)
        return buffer_too_small(record_bytes, iInSize);
    const auto* record = static_cast<const unsigned char*>(pInBuffer);
    int32_t code = 0;
    std::memcpy(&code, record, sizeof code);
    switch (iInfoCmd) {
    case EVENT_DATA_ID: return Util::copy_info_int32(piType, pOutBuffer, piOutSize, code);
    case EVENT_DATA_VALUE: {
        // The record comes back from the consumer: its text may lack the NUL.
        const auto* text = reinterpret_cast<const char*>(record + sizeof code);
        return Util::copy_info_string(piType, pOutBuffer, piOutSize, std::string_view(text, strnlen(text, text_bytes)));
    }
    case EVENT_DATA_NUMID:
        // The code is sign-extended before it becomes unsigned: -1010 is reported as
        // 0xFFFFFFFFFFFFFC0E.
        return Util::copy_info_uint64(piType, pOutBuffer, piOutSize, static_cast<uint64_t>(static_cast<int64_t>(code)));
    default: return {GC_ERR_NOT_IMPLEMENTED, std::string{}};
    }
}

std::shared_ptr<ErrorEvent> make_error_event()
{
    return std::make_shared<ErrorEvent>();
}

} // namespace GenTL::Producer

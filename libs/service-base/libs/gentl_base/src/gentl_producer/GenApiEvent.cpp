// The module event's records and queries.
#include "gentl_producer/GenApiEvent.h"

#include "gentl_producer/InfoCopyOut.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace GenTL::Producer {

// Packs a module event into a fixed-size record and reads such records back for the consumer. push
// builds the record before queueing it, while GetDataInfoInternal decodes whatever bytes the
// consumer passes and does not touch the queue. Both sides share one layout in native byte order:
// six 64-bit words, then the data.
GenApiEvent::GenApiEvent(EVENT_TYPE event_type) : RecordQueueEvent(event_type, data_bytes) {}

GenApiEvent::Record GenApiEvent::make_record(uint64_t event_id, const void* data, size_t size, uint64_t value0,
                                             uint64_t value1, uint64_t value2, uint64_t value3)
{
    Record record{};
    // Six words of 8 bytes fill offsets 0 to 47, so the size, the sixth, lies at size_offset 40
    // and the data starts at data_offset 48. The order here must match those constants.
    const uint64_t head[6] = {event_id, value0, value1, value2, value3, std::min(size, data_bytes)};
    std::memcpy(record.data(), head, sizeof head);
    if (data != nullptr && head[5] > 0)
        std::memcpy(record.data() + data_offset, data, head[5]);
    return record;
}

void GenApiEvent::push(uint64_t event_id, const void* data, size_t size, uint64_t value0, uint64_t value1,
                       uint64_t value2, uint64_t value3)
{
    // make_record stores the size it is given, so null data is passed with size 0 to keep the
    // record from announcing bytes it does not hold.
    const Record record = make_record(event_id, data, data != nullptr ? size : 0, value0, value1, value2, value3);
    enqueue(record);
}

Error GenApiEvent::GetDataInfoInternal(const void* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
                                       INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize)
{
    if (iInSize < record_bytes)
        return {GC_ERR_INVALID_PARAMETER, "iInSize too small"};
    const auto* record = static_cast<const unsigned char*>(pInBuffer);
    uint64_t event_id = 0;
    std::memcpy(&event_id, record, sizeof event_id);
    switch (iInfoCmd) {
    // The text form is upper-case hexadecimal without prefix or padding: id 36865 reads "9001",
    // while EVENT_DATA_NUMID gives the number itself.
    case EVENT_DATA_ID: return Util::copy_info_string(piType, pOutBuffer, piOutSize, fmt::format("{:X}", event_id));
    case EVENT_DATA_VALUE: {
        uint64_t size = 0;
        std::memcpy(&size, record + size_offset, sizeof size);
        // The record comes back from the consumer: its size field may be anything.
        const size_t length = static_cast<size_t>(std::min<uint64_t>(size, data_bytes));
        return Util::copy_info_buffer(piType, pOutBuffer, piOutSize, record + data_offset, length);
    }
    case EVENT_DATA_NUMID: return Util::copy_info_uint64(piType, pOutBuffer, piOutSize, event_id);
    default: return {GC_ERR_NOT_IMPLEMENTED, std::string{}};
    }
}

std::shared_ptr<GenApiEvent> make_module_event()
{
    return std::make_shared<GenApiEvent>(EVENT_MODULE);
}

} // namespace GenTL::Producer

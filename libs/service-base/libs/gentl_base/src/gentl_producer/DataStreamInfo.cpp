// The data stream's read-only side: STREAM_INFO, BUFFER_INFO (single and
// stacked) and the stream's entry of the chunk-data query.
#include "gentl_producer/DataStreamImpl.h"

#include "gentl_producer/InfoCopyOut.h"

#include <array>
#include <cstring>

namespace GenTL::Producer {

// Answers the consumer's read-only queries about the stream and its announced buffers. GetInfo
// maps a command to a counter, a queue size, a constant or a hook of the derived stream and leaves
// the copying to the copy_info helpers; a command without a case gets GC_ERR_NOT_IMPLEMENTED. The
// buffer queries first turn the handle into a shared_ptr through find_buffer, so a buffer that
// another thread revokes meanwhile lives until the query ends. Single and stacked queries then
// share get_buffer_info, so both give the same answers.
Error DataStreamImpl::GetInfo(STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    using namespace Util;
    switch (iInfoCmd) {
    case STREAM_INFO_ID: return copy_info_string(piType, pBuffer, piSize, stream_id_);
    case STREAM_INFO_NUM_DELIVERED: return copy_info_uint64(piType, pBuffer, piSize, num_delivered_.load());
    case STREAM_INFO_NUM_UNDERRUN: return copy_info_uint64(piType, pBuffer, piSize, num_underrun_.load());
    case STREAM_INFO_NUM_ANNOUNCED: return copy_info_sizet(piType, pBuffer, piSize, announced_count());
    // Counts the input pool alone; query_announced_queued_awaiting adds num_pending_ to it, so the
    // two answers can differ.
    case STREAM_INFO_NUM_QUEUED: return copy_info_sizet(piType, pBuffer, piSize, input_size());
    case STREAM_INFO_NUM_AWAIT_DELIVERY: return copy_info_sizet(piType, pBuffer, piSize, output_size());
    case STREAM_INFO_NUM_STARTED: return copy_info_sizet(piType, pBuffer, piSize, num_started_.load());
    case STREAM_INFO_PAYLOAD_SIZE: return copy_info_sizet(piType, pBuffer, piSize, get_payload_size());
    case STREAM_INFO_IS_GRABBING: return copy_info_bool8(piType, pBuffer, piSize, is_grabbing());
    case STREAM_INFO_DEFINES_PAYLOADSIZE: return copy_info_bool8(piType, pBuffer, piSize, false);
    case STREAM_INFO_TLTYPE: return copy_info_string(piType, pBuffer, piSize, tl_type());
    case STREAM_INFO_BUF_ANNOUNCE_MIN:
        return copy_info_sizet(piType, pBuffer, piSize, announce_minimum());
    case STREAM_INFO_BUF_ALIGNMENT: return copy_info_sizet(piType, pBuffer, piSize, buffer_alignment);
    case STREAM_INFO_VLM_NUM_TRANSMISSION_DROP:
        return copy_info_uint64(piType, pBuffer, piSize, get_num_transmission_drop());
    case STREAM_INFO_VLM_NUM_ANNOUNCED_QUEUED_AWAITDELIVERY:
        return query_announced_queued_awaiting(piType, pBuffer, piSize);
    case STREAM_INFO_VLM_NUM_TRANSFORM_QUEUE_OVERRUN:
        return copy_info_uint64(piType, pBuffer, piSize, get_num_transform_queue_overrun());
    default: return {GC_ERR_NOT_IMPLEMENTED, std::string{}};
    }
}

Error DataStreamImpl::query_announced_queued_awaiting(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    constexpr size_t record_size = 3 * sizeof(uint64_t);
    if (piSize == nullptr)
        return {GC_ERR_INVALID_PARAMETER, "piSize == nullptr"};
    // There is no size query here: the caller must offer 3 * 8 = 24 bytes up front, and a smaller
    // *piSize is refused without being set to the size needed.
    if (*piSize < record_size)
        return {GC_ERR_BUFFER_TOO_SMALL, "Buffer too small"};
    // Refused before anything is written: the record has nowhere to go.
    if (pBuffer == nullptr)
        return {GC_ERR_INVALID_PARAMETER, "pBuffer == nullptr"};
    if (piType == nullptr)
        return {GC_ERR_INVALID_PARAMETER, "piType == nullptr"};
    // Keeps the consumer's queue operations out while the three counts are read one after the
    // other. Delivery takes no stream lock and may still go on.
    std::lock_guard lock(stream_mutex_);
    dump_announced_buffer_status("VLM_NUM_ANNOUNCED.. query");
    // With 10 buffers announced, 4 in the pool, 3 pending and 2 in the output queue the record is
    // {10, 7, 2}.
    const std::array<uint64_t, 3> record{announced_count(), input_size() + num_pending_.load(), output_size()};
    std::memcpy(pBuffer, record.data(), record_size);
    *piSize = record_size;
    *piType = INFO_DATATYPE_VLM_SIZET3;
    return {};
}

// The transport type belongs to the stream, so it is answered here; any other command goes to the
// buffer itself.
Error DataStreamImpl::get_buffer_info(Buffer& buffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                      void* pBuffer, size_t* piSize)
{
    if (iInfoCmd == BUFFER_INFO_TLTYPE)
        return Util::copy_info_string(piType, pBuffer, piSize, tl_type());
    return buffer.get_info(iInfoCmd, piType, pBuffer, piSize);
}

Error DataStreamImpl::GetBufferInfo(BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                    void* pBuffer, size_t* piSize)
{
    const std::shared_ptr<Buffer> buffer = find_buffer(hBuffer);
    if (!buffer)
        return {GC_ERR_INVALID_HANDLE, "Unknown hBuffer"};
    return get_buffer_info(*buffer, iInfoCmd, piType, pBuffer, piSize);
}

// One handle lookup serves all entries. An entry that fails records its code in its own iResult
// and the loop goes on, so the call returns success once its arguments and the handle are
// accepted; the caller must check each iResult.
Error DataStreamImpl::GetBufferInfoStacked(BUFFER_HANDLE hBuffer, DS_BUFFER_INFO_STACKED* pInfoStacked,
                                           size_t iNumInfos)
{
    if (pInfoStacked == nullptr)
        return {GC_ERR_INVALID_PARAMETER, "pInfoStacked == nullptr"};
    if (iNumInfos == 0)
        return {GC_ERR_INVALID_PARAMETER, "iNumInfos == 0"};
    const std::shared_ptr<Buffer> buffer = find_buffer(hBuffer);
    if (!buffer)
        return {GC_ERR_INVALID_HANDLE, "Unknown hBuffer"};
    for (size_t index = 0; index < iNumInfos; ++index) {
        // The records are packed: their fields are copied, never bound to references.
        DS_BUFFER_INFO_STACKED entry;
        std::memcpy(&entry, &pInfoStacked[index], sizeof entry);
        // Type and size go through aligned locals because get_buffer_info wants pointers, which
        // packed fields cannot safely give. They start with the caller's values, so iSize tells
        // the query how much room entry.pBuffer has.
        INFO_DATATYPE type = entry.iType;
        size_t size = entry.iSize;
        entry.iResult = get_buffer_info(*buffer, entry.iInfoCmd, &type, entry.pBuffer, &size).code;
        entry.iType = type;
        entry.iSize = size;
        std::memcpy(&pInfoStacked[index], &entry, sizeof entry);
    }
    return {};
}

// Only the count pointer is checked here; pChunkInfo is handed on as it came, null included, for
// the buffer's own method to deal with.
Error DataStreamImpl::GetBufferChunkData(BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA* pChunkInfo, size_t* piNumChunks)
{
    if (piNumChunks == nullptr)
        return {GC_ERR_INVALID_PARAMETER, "piNumChunks == nullptr"};
    const std::shared_ptr<Buffer> buffer = find_buffer(hBuffer);
    if (!buffer)
        return {GC_ERR_INVALID_HANDLE, "Unknown hBuffer"};
    return buffer->GetChunkData(pChunkInfo, piNumChunks);
}

} // namespace GenTL::Producer

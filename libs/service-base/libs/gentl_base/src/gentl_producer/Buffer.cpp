// Buffer memory, fill information and the buffer's own info answers.
#include "gentl_producer/Buffer.h"

#include "gentl_producer/HandleMap.h"

#include "gentl_producer/ApiTrace.h"
#include "gentl_producer/InfoCopyOut.h"
#include "gds_helper/log/log.h"

#include <spdlog/logger.h>

#include <cstddef>
#include <limits>
#include <new>

namespace GenTL::Producer {

Expected<Buffer::Memory> Buffer::provide_memory(void* pBuffer, size_t size)
{
    // The owner stays null for consumer memory; the constructor derives user_memory from that.
    if (pBuffer != nullptr)
        return Memory{pBuffer, nullptr};
    // Uninitialised on purpose: the camera overwrites it. Sizes no allocator
    // can serve are refused before asking one (some abort instead of failing).
    std::unique_ptr<std::byte[]> owned;
    // A size of 0 passes this check, and new[] then still gives a non-null pointer, so an empty
    // buffer is not mistaken for a failed allocation.
    if (size <= static_cast<size_t>(std::numeric_limits<ptrdiff_t>::max()))
        owned.reset(new (std::nothrow) std::byte[size]);
    if (!owned)
        return std::unexpected(Error{GC_ERR_OUT_OF_MEMORY, "Failed to allocate {} bytes for GenTL::Buffer.", size});
    void* data = owned.get();
    // Moving the owner leaves the bytes where they are, so data stays valid.
    return Memory{data, std::move(owned)};
}

Expected<std::shared_ptr<Buffer>> Buffer::create(void* pBuffer, size_t size, void* pPrivate)
{
    Expected<Memory> memory = provide_memory(pBuffer, size);
    if (!memory)
        return std::unexpected(std::move(memory.error()));
    // make_shared needs a public constructor; the protected key type keeps code outside the class
    // family from using it, so buffers come from a create function.
    return std::make_shared<Buffer>(ConstructionKey{}, memory->data, std::move(memory->owned), size, pPrivate);
}

// Members are initialised in the order the class declares them, not in the order of this list.
// user_memory is declared before owned_memory_, so owned is tested before it is moved from; with
// the two declarations swapped, every buffer would claim to hold consumer memory.
Buffer::Buffer(ConstructionKey, void* memory, std::unique_ptr<std::byte[]> owned, size_t buffer_size,
               void* user_pointer)
    : TrackedObject("Buffer"),
      handle(HandleMap::new_handle()),
      data(memory),
      size(buffer_size),
      user_ptr(user_pointer),
      user_memory(owned == nullptr),
      owned_memory_(std::move(owned))
{
}

Buffer::~Buffer() = default;

Error Buffer::GetChunkData(SINGLE_CHUNK_DATA*, size_t*)
{
    return {GC_ERR_NO_DATA, "The buffer does not contain chunk data"};
}

// All fields change under one hold of the fill lock, so a query sees the old frame's values or the
// cleared ones. With fill_state at 0, BUFFER_INFO_NEW_DATA and BUFFER_INFO_IS_INCOMPLETE answer
// false.
void Buffer::reset_fill_info()
{
    update_fill_info([](FillInfo& fill) {
        fill.frame_id = 0;
        fill.timestamp = 0;
        fill.chunk_layout_id = 0;
        fill.size_filled = 0;
        fill.contains_chunk_data = false;
        fill.filler_flag = 0;
        fill.fill_state = 0;
    });
}

namespace {

// Takes a bare address and number, so it can run when the buffer may already be freed: the pointer
// is printed, not followed.
void trace_status(const void* buffer, int32_t status)
{
    if (spdlog::logger* logger = api_trace_logger(trace_bits::buffers, gds_helper::log::level::trace))
        logger->trace("  buf={} status={}", buffer, status);
}

} // namespace

void Buffer::trace_log_status(const Buffer& buffer)
{
    // Relaxed is enough, as the value is only printed and no other read depends on it.
    trace_status(&buffer, buffer.status.load(std::memory_order_relaxed));
}

// Traced before the change: once a buffer is back at "announced", another
// thread may revoke and free it, so nothing may touch it after the store.
void Buffer::set_status(Status new_status)
{
    trace_status(this, new_status);
    // Release pairs with the acquire load in get_info: a thread that sees the new status also sees
    // what was written before it.
    status.store(new_status, std::memory_order_release);
}

bool Buffer::change_status(Status from, Status to)
{
    int32_t expected = from;
    // When several threads try the same move, one wins and the others get false. The strong form
    // does not fail spuriously, so false means the status really differed. On failure the call
    // writes the actual status into expected, which is dropped.
    if (!status.compare_exchange_strong(expected, to, std::memory_order_acq_rel))
        return false;
    // Only the address: the buffer itself may be gone already when `to` is 0.
    trace_status(this, to);
    return true;
}

Error Buffer::get_info(BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) const
{
    using namespace Util;
    // Status and fill are each read once, so an answer that uses several fill fields takes them
    // from one snapshot. They are two separate reads, though, and the status may change between
    // them.
    const int32_t current = status.load(std::memory_order_acquire);
    const FillInfo fill = fill_info();
    switch (iInfoCmd) {
    case BUFFER_INFO_BASE: return copy_info_ptr(piType, pBuffer, piSize, data);
    case BUFFER_INFO_SIZE: return copy_info_sizet(piType, pBuffer, piSize, size);
    case BUFFER_INFO_USER_PTR: return copy_info_ptr(piType, pBuffer, piSize, user_ptr);
    case BUFFER_INFO_TIMESTAMP: return copy_info_uint64(piType, pBuffer, piSize, fill.timestamp);
    case BUFFER_INFO_NEW_DATA:
        // An incomplete frame (1) counts as new data just as a complete one (2) does.
        return copy_info_bool8(piType, pBuffer, piSize, fill.fill_state == 1 || fill.fill_state == 2);
    // Input, being_filled and output all count as queued, so a buffer waiting for the consumer in
    // the output queue still answers true.
    case BUFFER_INFO_IS_QUEUED: return copy_info_bool8(piType, pBuffer, piSize, current != announced);
    case BUFFER_INFO_IS_ACQUIRING: return copy_info_bool8(piType, pBuffer, piSize, current == being_filled);
    case BUFFER_INFO_IS_INCOMPLETE: return copy_info_bool8(piType, pBuffer, piSize, fill.fill_state == 1);
    case BUFFER_INFO_SIZE_FILLED: return copy_info_sizet(piType, pBuffer, piSize, fill.size_filled);
    case BUFFER_INFO_WIDTH: return copy_info_sizet(piType, pBuffer, piSize, fill.width);
    case BUFFER_INFO_HEIGHT: return copy_info_sizet(piType, pBuffer, piSize, fill.height);
    case BUFFER_INFO_XOFFSET:
    case BUFFER_INFO_YOFFSET:
    case BUFFER_INFO_YPADDING:
    case BUFFER_INFO_IMAGEOFFSET: return copy_info_sizet(piType, pBuffer, piSize, 0);
    case BUFFER_INFO_XPADDING: return copy_info_sizet(piType, pBuffer, piSize, fill.x_padding);
    case BUFFER_INFO_FRAMEID: return copy_info_uint64(piType, pBuffer, piSize, fill.frame_id);
    case BUFFER_INFO_IMAGEPRESENT: return copy_info_bool8(piType, pBuffer, piSize, fill.data_size != 0);
    case BUFFER_INFO_PAYLOADTYPE: return copy_info_sizet(piType, pBuffer, piSize, PAYLOAD_TYPE_IMAGE);
    case BUFFER_INFO_PIXELFORMAT: return copy_info_uint64(piType, pBuffer, piSize, fill.pixel_format);
    case BUFFER_INFO_PIXELFORMAT_NAMESPACE:
        return copy_info_uint64(piType, pBuffer, piSize, fill.pixel_format_namespace);
    case BUFFER_INFO_DELIVERED_IMAGEHEIGHT: return copy_info_sizet(piType, pBuffer, piSize, fill.height);
    case BUFFER_INFO_CHUNKLAYOUTID: return copy_info_uint64(piType, pBuffer, piSize, fill.chunk_layout_id);
    case BUFFER_INFO_PIXEL_ENDIANNESS: return copy_info_int32(piType, pBuffer, piSize, PIXELENDIANNESS_LITTLE);
    case BUFFER_INFO_DATA_SIZE: return copy_info_sizet(piType, pBuffer, piSize, fill.data_size);
    // The stored number goes out unconverted, the same as for BUFFER_INFO_TIMESTAMP.
    case BUFFER_INFO_TIMESTAMP_NS: return copy_info_uint64(piType, pBuffer, piSize, fill.timestamp);
    // With size 1000 and data_size 1200 this is true; equal sizes give false.
    case BUFFER_INFO_DATA_LARGER_THAN_BUFFER: return copy_info_bool8(piType, pBuffer, piSize, size < fill.data_size);
    case BUFFER_INFO_CONTAINS_CHUNKDATA: return copy_info_bool8(piType, pBuffer, piSize, fill.contains_chunk_data);
    default: return {GC_ERR_NOT_IMPLEMENTED, std::string{}};
    }
}

} // namespace GenTL::Producer

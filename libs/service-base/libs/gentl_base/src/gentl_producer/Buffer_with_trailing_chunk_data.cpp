// Lazy backwards parse of the chunk trailers of a filled buffer.
#include "gentl_producer/Buffer_with_trailing_chunk_data.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace GenTL::Producer {

Expected<std::shared_ptr<Buffer>> Buffer_with_trailing_chunk_data::create(int32_t chunk_byte_order, void* pBuffer,
                                                                          size_t size, void* pPrivate)
{
    Expected<Memory> memory = provide_memory(pBuffer, size);
    if (!memory)
        return std::unexpected(std::move(memory.error()));
    return std::make_shared<Buffer_with_trailing_chunk_data>(ConstructionKey{}, chunk_byte_order, memory->data,
                                                             std::move(memory->owned), size, pPrivate);
}

Buffer_with_trailing_chunk_data::Buffer_with_trailing_chunk_data(ConstructionKey key, int32_t chunk_byte_order,
                                                                 void* memory, std::unique_ptr<std::byte[]> owned,
                                                                 size_t buffer_size, void* user_pointer)
    : Buffer(key, memory, std::move(owned), buffer_size, user_pointer), chunk_byte_order_(chunk_byte_order)
{
    // clear() in parse keeps the capacity, so up to eight chunks per frame need no allocation.
    chunks_.reserve(8);
}

Error Buffer_with_trailing_chunk_data::parse_state_error(int32_t state)
{
    switch (state) {
    case parsed: return {};
    case misaligned: return {GC_ERR_NOT_AVAILABLE, "Buffer chunk data looks misaligned"};
    case no_memory: return {GC_ERR_NOT_AVAILABLE, "Buffer pointer is invalid"};
    case bad_trailer: return {GC_ERR_NOT_AVAILABLE, "Failed to parse buffer chunk data"};
    case no_chunks: return {GC_ERR_NO_DATA, "The buffer does not contain chunk data"};
    case not_parsed: return {GC_ERR_ERROR, "Data not yet parsed "};
    default: return {GC_ERR_ERROR, "Chunk data error"};
    }
}

void Buffer_with_trailing_chunk_data::reset_fill_info()
{
    {
        // The chunk lock is released before the base class takes the fill lock, so the two are not
        // held together. The old chunks_ entries stay, but the state keeps them from being handed
        // out.
        std::lock_guard lock(chunk_mutex_);
        parse_state_ = not_parsed;
    }
    Buffer::reset_fill_info();
}

uint32_t Buffer_with_trailing_chunk_data::read_word(uint64_t offset) const
{
    uint32_t word = 0;
    // Copied with memcpy because a trailer may lie at an address not aligned for a 32-bit read.
    std::memcpy(&word, static_cast<const std::byte*>(data) + offset, sizeof word);
    const bool want_little = chunk_byte_order_ == little_endian;
    // Swaps only when the trailer order and the host order differ.
    if (want_little != (std::endian::native == std::endian::little))
        word = std::byteswap(word);
    return word;
}

int32_t Buffer_with_trailing_chunk_data::parse(uint64_t length)
{
    if (length % 4 != 0)
        return misaligned;
    if (data == nullptr)
        return no_memory;
    // The filled size comes from the camera's trailer: never read past the memory.
    if (length > size)
        return bad_trailer;
    chunks_.clear();
    // Eight bytes or fewer left over end the walk without being read as a trailer; a length of 0
    // thus gives an empty list.
    while (length > 8) {
        const uint32_t chunk_length = read_word(length - 4);
        const uint32_t chunk_id = read_word(length - 8);
        // The same as chunk_length > length - 8: the chunk must fit in front of its own trailer,
        // or the offset below would go negative. With length 24, 16 is the largest accepted.
        if (chunk_length >= length - 7)
            return bad_trailer;
        // Example: at length 40 a last chunk of 8 bytes starts at 24 and leaves 24; a chunk of 16
        // before it starts at 0 and leaves 0.
        chunks_.push_back(SINGLE_CHUNK_DATA{chunk_id, static_cast<ptrdiff_t>(length - 8 - chunk_length),
                                            static_cast<size_t>(chunk_length)});
        length -= uint64_t{chunk_length} + 8;
    }
    // Found last to first, handed out in memory order.
    std::reverse(chunks_.begin(), chunks_.end());
    return parsed;
}

Error Buffer_with_trailing_chunk_data::GetChunkData(SINGLE_CHUNK_DATA* pChunkInfo, size_t* piNumChunks)
{
    const FillInfo fill = fill_info();
    if (!fill.contains_chunk_data)
        return parse_state_error(no_chunks);
    if (piNumChunks == nullptr)
        return {GC_ERR_INVALID_PARAMETER, "piNumChunks == nullptr"};
    std::lock_guard lock(chunk_mutex_);
    // Only reset_fill_info sets not_parsed, and a new object starts as bad_trailer, so a reset
    // must come before the first fill whose chunks are to be read.
    if (parse_state_ == not_parsed) {
        parse_state_ = parse(fill.size_filled);
        // An empty result is stored as no_chunks, so later queries repeat GC_ERR_NO_DATA without
        // parsing again.
        if (parse_state_ == parsed && chunks_.empty())
            parse_state_ = no_chunks;
    }
    if (parse_state_ != parsed)
        return parse_state_error(parse_state_);
    const size_t count = chunks_.size();
    // A null pChunkInfo asks for the count alone.
    if (pChunkInfo == nullptr) {
        *piNumChunks = count;
        return {};
    }
    // Nothing is copied: with 3 chunks and room for 2, the caller gets 3 back and can retry with
    // enough space.
    if (*piNumChunks < count) {
        *piNumChunks = count;
        return {GC_ERR_BUFFER_TOO_SMALL, std::string{}};
    }
    std::copy(chunks_.begin(), chunks_.end(), pChunkInfo);
    *piNumChunks = count;
    return {};
}

} // namespace GenTL::Producer

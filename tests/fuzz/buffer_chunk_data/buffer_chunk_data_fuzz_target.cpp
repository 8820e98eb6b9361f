// Fuzz target over the chunk data a camera appends to a frame, as a
// consumer's chunk query reads it from the buffer: the trailers are read
// backwards from the filled size, which itself comes from the camera's
// trailer and may be larger than the buffer.
//
// Input: a byte choosing the trailer byte order and how the filled size
// relates to the buffer, then the buffer's bytes (the buffer is exactly that
// large, so AddressSanitizer sees any read past it). A crash, a sanitizer
// report or a chunk outside the filled bytes of the buffer is a finding.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "gentl_producer/Buffer_with_trailing_chunk_data.h"
#include "gentl_producer/gentl_api.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using GenTL::Producer::Buffer;
    using GenTL::Producer::Buffer_with_trailing_chunk_data;
    if (size < 2)
        return 0; // an empty buffer would be one of the producer's own
    const std::uint8_t choice = data[0];
    std::vector<std::uint8_t> memory(data + 1, data + size);
    const std::int32_t byte_order = (choice & 1) ? Buffer_with_trailing_chunk_data::little_endian : 4321;
    auto made = Buffer_with_trailing_chunk_data::create(byte_order, memory.data(), memory.size(), nullptr);
    if (!made)
        return 0;
    std::shared_ptr<Buffer> buffer = *made;
    buffer->reset_fill_info();
    // The filled size: the whole buffer, less of it, or more than it holds.
    const std::uint64_t deltas[] = {0, 1, 4, 8, 4096, std::uint64_t{1} << 40};
    const std::uint64_t delta = deltas[(choice >> 2) % std::size(deltas)];
    buffer->update_fill_info([&](Buffer::FillInfo& fill) {
        fill.size_filled =
            (choice & 2) ? memory.size() + delta : memory.size() - std::min<std::uint64_t>(delta, memory.size());
        fill.contains_chunk_data = (choice & 0x80) == 0;
    });

    std::size_t count = 0;
    if (buffer->GetChunkData(nullptr, &count).code != GenTL::GC_ERR_SUCCESS)
        return 0;
    std::vector<GenTL::SINGLE_CHUNK_DATA> chunks(count);
    std::size_t room = chunks.size();
    if (buffer->GetChunkData(chunks.data(), &room).code != GenTL::GC_ERR_SUCCESS || room != count)
        std::abort();
    const std::uint64_t filled = std::min<std::uint64_t>(buffer->fill_info().size_filled, memory.size());
    for (const auto& chunk : chunks) {
        if (chunk.ChunkOffset < 0 || static_cast<std::uint64_t>(chunk.ChunkOffset) > filled ||
            chunk.ChunkLength > filled - static_cast<std::uint64_t>(chunk.ChunkOffset))
            std::abort();
        // Reading the chunk's bytes is what the consumer does next.
        volatile std::uint8_t sum = 0;
        for (std::size_t i = 0; i < chunk.ChunkLength; ++i)
            sum = static_cast<std::uint8_t>(sum + memory[static_cast<std::size_t>(chunk.ChunkOffset) + i]);
    }
    return 0;
}

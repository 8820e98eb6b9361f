// A buffer whose payload may end with chunk data in the trailer layout of the
// USB3 Vision and GigE Vision payloads: each chunk's bytes followed by its ID
// and length as two 32-bit words. The chunks are found by reading the trailers
// backwards from the end of the filled data, at most once per fill, on the
// first chunk query; the result (or the failure) is kept until the next reset.
#pragma once

#include "gentl_producer/Buffer.h"

#include <mutex>
#include <vector>

namespace GenTL::Producer {

class Buffer_with_trailing_chunk_data final : public Buffer {
public:
    /// Trailer byte order: 1234 little-endian, any other value big-endian.
    static constexpr int32_t little_endian = 1234;

    /// Parse states; each stands for the error of the chunk query.
    enum ParseState : int32_t {
        parsed = 0,
        misaligned = 1,
        no_memory = 2,
        bad_trailer = 3,
        no_chunks = 4,
        not_parsed = 5,
    };

    static Expected<std::shared_ptr<Buffer>> create(int32_t chunk_byte_order, void* pBuffer, size_t size,
                                                    void* pPrivate);

    Buffer_with_trailing_chunk_data(ConstructionKey key, int32_t chunk_byte_order, void* memory,
                                    std::unique_ptr<std::byte[]> owned, size_t buffer_size, void* user_pointer);

    Error GetChunkData(SINGLE_CHUNK_DATA* pChunkInfo, size_t* piNumChunks) override;
    void reset_fill_info() override;

    /// The error a parse state stands for.
    static Error parse_state_error(int32_t state);

private:
    /// Fills `chunks_` from the first `length` bytes; returns the state.
    int32_t parse(uint64_t length);
    uint32_t read_word(uint64_t offset) const;

    std::mutex chunk_mutex_;
    std::vector<SINGLE_CHUNK_DATA> chunks_;
    int32_t parse_state_ = bad_trailer;
    const int32_t chunk_byte_order_;
};

} // namespace GenTL::Producer

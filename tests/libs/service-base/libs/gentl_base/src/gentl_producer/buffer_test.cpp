// Buffers: memory ownership, fill information reset, the BUFFER_INFO answers
// of the buffer's fields, and the backwards parse of chunk trailers.
#include "gentl_producer/Buffer.h"
#include "gentl_producer/Buffer_with_trailing_chunk_data.h"
#include "gentl_producer/gentl_api.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

namespace {

using namespace GenTL;
using namespace GenTL::Producer;

// Exercises the buffer types on plain memory, with no device involved. A test sets fill fields
// through update_fill_info, then reads them back through fill_info() or get_info(). The chunk
// tests build a payload with append_chunk, wrap it with chunk_buffer and call GetChunkData, which
// parses the first size_filled bytes from the end. The vector behind such a buffer must outlive it
// and must not grow, because the buffer works on that memory in place.
constexpr int32_t big_endian = 4321;

/// Appends a chunk of `length` bytes of `fill` and its trailer {id, length}.
void append_chunk(std::vector<uint8_t>& payload, uint32_t id, uint32_t length, int32_t byte_order, uint8_t fill = 0x5A)
{
    // The data goes in front of its trailer, so a chunk takes length + 8 bytes: 40 bytes of data
    // end up as 48.
    payload.insert(payload.end(), length, fill);
    // The length goes last, so the final four bytes of a payload tell a backwards reader how far
    // the last chunk reaches.
    for (uint32_t word : {id, length}) {
        // The words start in host order, so the swap yields big-endian bytes on a little-endian
        // host. Any order value other than little_endian takes this path.
        if (byte_order != Buffer_with_trailing_chunk_data::little_endian)
            word = std::byteswap(word);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&word);
        payload.insert(payload.end(), bytes, bytes + 4);
    }
}

/// A chunk buffer over `memory`, filled with `filled` bytes.
std::shared_ptr<Buffer> chunk_buffer(std::vector<uint8_t>& memory, int32_t byte_order, uint64_t filled)
{
    // The capacity is the size of the vector, while `filled` is reported separately. That lets a
    // test claim fewer or more bytes than the memory holds.
    auto made = Buffer_with_trailing_chunk_data::create(byte_order, memory.data(), memory.size(), nullptr);
    // EXPECT is needed here because the fatal ASSERT macros return without a value and do not
    // compile in a function that returns one.
    EXPECT_TRUE(made.has_value());
    std::shared_ptr<Buffer> buffer = *made;
    // The reset must come before the update, since it clears size_filled and contains_chunk_data,
    // the two fields set next.
    buffer->reset_fill_info();
    buffer->update_fill_info([&](Buffer::FillInfo& fill) {
        fill.size_filled = filled;
        fill.contains_chunk_data = true;
    });
    return buffer;
}

TEST(buffer, consumer_memory_is_used_and_allocated_memory_is_owned)
{
    std::array<uint8_t, 16> memory{};
    int user = 0;
    auto consumer = Buffer::create(memory.data(), memory.size(), &user);
    ASSERT_TRUE(consumer.has_value());
    // The buffer points at the caller's array itself, not at a copy of it.
    EXPECT_EQ((*consumer)->data, memory.data());
    EXPECT_TRUE((*consumer)->user_memory);
    EXPECT_EQ((*consumer)->user_ptr, &user);
    // The pixel format namespace is already set after creation, before any fill has been reported.
    EXPECT_EQ((*consumer)->fill_info().pixel_format_namespace, static_cast<uint32_t>(PIXELFORMAT_NAMESPACE_PFNC_32BIT));

    // A null data pointer asks the buffer to allocate the memory itself, and user_memory is then
    // false.
    auto allocated = Buffer::create(nullptr, 100, nullptr);
    ASSERT_TRUE(allocated.has_value());
    EXPECT_NE((*allocated)->data, nullptr);
    EXPECT_FALSE((*allocated)->user_memory);
    std::memset((*allocated)->data, 0xAB, 100); // the whole size is usable (AddressSanitizer checks)
}

TEST(buffer, an_impossible_allocation_fails_with_its_size)
{
    const size_t huge = std::numeric_limits<size_t>::max();
    // Both factories must fail in the same way, with an error value instead of an exception that
    // escapes.
    for (auto made : {Buffer::create(nullptr, huge, nullptr),
                      Buffer_with_trailing_chunk_data::create(1234, nullptr, huge, nullptr)}) {
        ASSERT_FALSE(made.has_value());
        EXPECT_EQ(made.error().code, GC_ERR_OUT_OF_MEMORY);
        EXPECT_EQ(made.error().message, fmt::format("Failed to allocate {} bytes for GenTL::Buffer.", huge));
    }
}

TEST(buffer, reset_clears_the_frame_but_keeps_the_geometry)
{
    auto buffer = *Buffer::create(nullptr, 8, nullptr);
    // Every field checked below gets a nonzero value first, so a zero after the reset proves that
    // it was cleared and a kept value proves that it was not.
    buffer->update_fill_info([](Buffer::FillInfo& fill) {
        fill.width = 4;
        fill.height = 2;
        fill.pixel_format = 0x01080001;
        fill.data_size = 8;
        fill.frame_id = 7;
        fill.timestamp = 9;
        fill.size_filled = 8;
        fill.fill_state = 2;
        fill.contains_chunk_data = true;
    });
    buffer->reset_fill_info();
    const Buffer::FillInfo fill = buffer->fill_info();
    EXPECT_EQ(fill.frame_id, 0u);
    EXPECT_EQ(fill.timestamp, 0u);
    EXPECT_EQ(fill.size_filled, 0u);
    EXPECT_EQ(fill.fill_state, 0);
    EXPECT_FALSE(fill.contains_chunk_data);
    EXPECT_EQ(fill.width, 4u);
    EXPECT_EQ(fill.height, 2u);
    EXPECT_EQ(fill.pixel_format, 0x01080001u);
    EXPECT_EQ(fill.data_size, 8u);
}

// A consumer may still ask about a buffer that a flush to the input pool
// handed back while the camera fills it again: each answer comes from one
// fill, never from a mix (and ThreadSanitizer sees no race).
TEST(buffer, info_read_during_a_refill_is_one_fill_or_the_next)
{
    auto buffer = *Buffer::create(nullptr, 64, nullptr);
    std::atomic<bool> done{false};
    std::thread filler([&] {
        for (uint64_t frame = 1; frame <= 20000; ++frame) {
            // Reset and update are two separate steps, so the reader may see the cleared state
            // between them. That still counts as consistent, because 0 equals 0 * 10 and 0 * 100.
            buffer->reset_fill_info();
            // The three fields change in one update and depend on the frame number: frame 3 gives
            // timestamp 30 and size 300. A reader that sees 3 with 20 has caught a mix of two
            // fills.
            buffer->update_fill_info([frame](Buffer::FillInfo& fill) {
                fill.frame_id = frame;
                fill.timestamp = frame * 10;
                fill.size_filled = frame * 100;
            });
        }
        done = true;
    });
    // Touched by the reading thread alone, so it needs no atomic.
    size_t mixed = 0;
    while (!done.load()) {
        const Buffer::FillInfo fill = buffer->fill_info();
        if (fill.timestamp != fill.frame_id * 10 || fill.size_filled != fill.frame_id * 100)
            ++mixed;
        uint64_t frame_id = 0;
        size_t size = sizeof frame_id;
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        // get_info takes its own path to the fields, so it runs against the refill too; its
        // success is checked, not its value. EXPECT lets the loop go on, whereas an early return
        // would destroy a joinable thread and terminate the program.
        EXPECT_EQ(buffer->get_info(BUFFER_INFO_FRAMEID, &type, &frame_id, &size).code, GC_ERR_SUCCESS);
    }
    // The thread uses `buffer` and `done` by reference, so it has to end before they go out of
    // scope.
    filler.join();
    EXPECT_EQ(mixed, 0u);
}

TEST(buffer, info_answers_from_the_fields)
{
    auto buffer = *Buffer::create(nullptr, 64, nullptr);
    buffer->update_fill_info([](Buffer::FillInfo& fill) {
        fill.width = 8;
        fill.height = 4;
        // 80 bytes of data against the 64 allocated is the case for which
        // BUFFER_INFO_DATA_LARGER_THAN_BUFFER must answer 1.
        fill.data_size = 80;
        fill.fill_state = 1;
    });
    // The status is a member of the buffer itself and not part of FillInfo, so it is set directly.
    buffer->status = Buffer::being_filled;
    struct row {
        BUFFER_INFO_CMD command;
        INFO_DATATYPE type;
        uint64_t value;
    };
    for (const row& r : {row{BUFFER_INFO_SIZE, INFO_DATATYPE_SIZET, 64}, row{BUFFER_INFO_WIDTH, INFO_DATATYPE_SIZET, 8},
                         row{BUFFER_INFO_DELIVERED_IMAGEHEIGHT, INFO_DATATYPE_SIZET, 4},
                         row{BUFFER_INFO_NEW_DATA, INFO_DATATYPE_BOOL8, 1},
                         row{BUFFER_INFO_IS_INCOMPLETE, INFO_DATATYPE_BOOL8, 1},
                         row{BUFFER_INFO_IS_QUEUED, INFO_DATATYPE_BOOL8, 1},
                         row{BUFFER_INFO_IS_ACQUIRING, INFO_DATATYPE_BOOL8, 1},
                         row{BUFFER_INFO_XOFFSET, INFO_DATATYPE_SIZET, 0}, row{BUFFER_INFO_YPADDING, INFO_DATATYPE_SIZET, 0},
                         row{BUFFER_INFO_IMAGEOFFSET, INFO_DATATYPE_SIZET, 0},
                         row{BUFFER_INFO_PAYLOADTYPE, INFO_DATATYPE_SIZET, PAYLOAD_TYPE_IMAGE},
                         row{BUFFER_INFO_PIXEL_ENDIANNESS, INFO_DATATYPE_INT32, PIXELENDIANNESS_LITTLE},
                         row{BUFFER_INFO_PIXELFORMAT_NAMESPACE, INFO_DATATYPE_UINT64, 4},
                         row{BUFFER_INFO_IMAGEPRESENT, INFO_DATATYPE_BOOL8, 1},
                         row{BUFFER_INFO_DATA_LARGER_THAN_BUFFER, INFO_DATATYPE_BOOL8, 1}}) {
        SCOPED_TRACE(r.command);
        INFO_DATATYPE type = 0;
        uint64_t value = 0;
        // Goes in as the room available and comes back as the size of the answer, which the mask
        // below relies on.
        size_t size = sizeof value;
        ASSERT_EQ(buffer->get_info(r.command, &type, &value, &size).code, GC_ERR_SUCCESS);
        EXPECT_EQ(type, r.type);
        // Keeps just the bytes that were answered: a size of 1 gives the mask 0xFF, a size of 4
        // gives 0xFFFFFFFF. Size 8 is handled apart because shifting a 64-bit value by 64 is
        // undefined.
        const uint64_t mask = size >= 8 ? ~uint64_t{0} : (uint64_t{1} << (size * 8)) - 1;
        EXPECT_EQ(value & mask, r.value);
    }
    // Naming the element type turns the named commands and the plain 999 into the same
    // BUFFER_INFO_CMD.
    for (BUFFER_INFO_CMD unsupported : std::initializer_list<BUFFER_INFO_CMD>{BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE, BUFFER_INFO_FILENAME,
                                        BUFFER_INFO_IS_COMPOSITE, BUFFER_INFO_TLTYPE, 999}) {
        INFO_DATATYPE type = 0;
        size_t size = 8;
        uint64_t value = 0;
        const Error result = buffer->get_info(unsupported, &type, &value, &size);
        EXPECT_EQ(result.code, GC_ERR_NOT_IMPLEMENTED) << unsupported;
        EXPECT_EQ(result.message, "");
    }
}

TEST(chunk_data, trailers_are_read_backwards_in_either_byte_order)
{
    for (const int32_t order : {big_endian, Buffer_with_trailing_chunk_data::little_endian}) {
        SCOPED_TRACE(order);
        std::vector<uint8_t> payload;
        // The first chunk has data at 0 to 39 and its trailer at 40 to 47. The second has data at
        // 48 to 91 and its trailer at 92 to 99, which makes 100 bytes.
        append_chunk(payload, 0xA, 40, order);
        append_chunk(payload, 0x1000, 44, order);
        ASSERT_EQ(payload.size(), 100u);
        auto buffer = chunk_buffer(payload, order, payload.size());
        std::array<SINGLE_CHUNK_DATA, 4> chunks{};
        size_t count = chunks.size();
        ASSERT_EQ(buffer->GetChunkData(chunks.data(), &count).code, GC_ERR_SUCCESS);
        ASSERT_EQ(count, 2u);
        // The chunks are listed in payload order, although the parse meets the last one first.
        EXPECT_EQ(chunks[0].ChunkID, 0xAu);
        EXPECT_EQ(chunks[0].ChunkOffset, 0);
        EXPECT_EQ(chunks[0].ChunkLength, 40u);
        EXPECT_EQ(chunks[1].ChunkID, 0x1000u);
        // The parse gets this offset from the end: the trailer starts at 100 - 8 = 92, and 92 - 44
        // = 48.
        EXPECT_EQ(chunks[1].ChunkOffset, 48);
        EXPECT_EQ(chunks[1].ChunkLength, 44u);
    }
}

TEST(chunk_data, the_count_query_and_short_arrays)
{
    std::vector<uint8_t> payload;
    append_chunk(payload, 1, 4, big_endian);
    append_chunk(payload, 2, 8, big_endian);
    auto buffer = chunk_buffer(payload, big_endian, payload.size());
    size_t count = 0;
    // A null array asks for the number of chunks alone.
    ASSERT_EQ(buffer->GetChunkData(nullptr, &count).code, GC_ERR_SUCCESS);
    EXPECT_EQ(count, 2u);
    std::array<SINGLE_CHUNK_DATA, 1> one{};
    count = one.size();
    const Error short_array = buffer->GetChunkData(one.data(), &count);
    EXPECT_EQ(short_array.code, GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(short_array.message, "");
    // The count still reports the two chunks needed, not the one that fits, so a caller can size
    // its array and try again.
    EXPECT_EQ(count, 2u);
}

TEST(chunk_data, malformed_payloads_give_the_parse_error)
{
    struct row {
        const char* name;
        std::vector<uint8_t> payload;
        // Kept apart from the payload size, so a row can report a fill that does not match the
        // memory.
        uint64_t filled;
        int32_t code;
        const char* text;
    };
    std::vector<uint8_t> valid;
    append_chunk(valid, 0xA, 40, big_endian);
    append_chunk(valid, 0x1000, 44, big_endian);
    std::vector<uint8_t> too_long;
    append_chunk(too_long, 0xA, 8, big_endian);
    too_long[too_long.size() - 1] = 17; // length 17 with only 8 bytes in front
    // Just a trailer with length 0, 8 bytes in total. It must be reported as no data rather than
    // as one chunk of length 0.
    std::vector<uint8_t> empty_chunk;
    append_chunk(empty_chunk, 0xB, 0, big_endian);
    // Each row trips one check. 102 leaves a remainder of 2 when divided by 4 but stays inside its
    // 104 bytes. The fill of 100 + 4 = 104 is a multiple of 4, so it passes the alignment check
    // and fails for reaching past the buffer.
    const std::vector<row> rows{
        {"filled size not a multiple of 4", std::vector<uint8_t>(104), 102, GC_ERR_NOT_AVAILABLE,
         "Buffer chunk data looks misaligned"},
        {"length past the data in front", too_long, too_long.size(), GC_ERR_NOT_AVAILABLE,
         "Failed to parse buffer chunk data"},
        {"filled size beyond the buffer", valid, valid.size() + 4, GC_ERR_NOT_AVAILABLE,
         "Failed to parse buffer chunk data"},
        {"one empty chunk in the first 8 bytes", empty_chunk, 8, GC_ERR_NO_DATA,
         "The buffer does not contain chunk data"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // A copy, because the rows are const and this memory is overwritten below.
        std::vector<uint8_t> memory = r.payload;
        auto buffer = chunk_buffer(memory, big_endian, r.filled);
        size_t count = 0;
        Error result = buffer->GetChunkData(nullptr, &count);
        EXPECT_EQ(result.code, r.code);
        EXPECT_EQ(result.message, r.text);
        // The result is kept until the next fill, even if the memory changes.
        std::fill(memory.begin(), memory.end(), uint8_t{0});
        result = buffer->GetChunkData(nullptr, &count);
        EXPECT_EQ(result.code, r.code);
        EXPECT_EQ(result.message, r.text);
    }
}

TEST(chunk_data, no_chunk_data_without_the_flag_or_in_a_plain_buffer)
{
    std::vector<uint8_t> payload;
    append_chunk(payload, 0xA, 8, big_endian);
    auto chunk = chunk_buffer(payload, big_endian, payload.size());
    // Without a reset in between, size_filled stays valid, so the missing flag alone causes the
    // refusal.
    chunk->update_fill_info([](Buffer::FillInfo& fill) { fill.contains_chunk_data = false; });
    auto plain = *Buffer::create(payload.data(), payload.size(), nullptr);
    // The opposite case: the flag is set, but a plain Buffer still reports no chunk data.
    plain->update_fill_info([](Buffer::FillInfo& fill) { fill.contains_chunk_data = true; });
    for (Buffer* buffer : {chunk.get(), plain.get()}) {
        size_t count = 0;
        const Error result = buffer->GetChunkData(nullptr, &count);
        EXPECT_EQ(result.code, GC_ERR_NO_DATA);
        EXPECT_EQ(result.message, "The buffer does not contain chunk data");
    }
}

TEST(chunk_data, a_new_fill_is_parsed_again)
{
    std::vector<uint8_t> payload;
    append_chunk(payload, 0xA, 8, big_endian);
    auto buffer = chunk_buffer(payload, big_endian, 6); // misaligned first
    size_t count = 0;
    EXPECT_EQ(buffer->GetChunkData(nullptr, &count).code, GC_ERR_NOT_AVAILABLE);
    // Starts a new fill, so the failure kept from the 6-byte fill must not be returned again.
    buffer->reset_fill_info();
    buffer->update_fill_info([&](Buffer::FillInfo& fill) {
        // The reset cleared the flag, so it has to be set again for the payload to be parsed.
        fill.contains_chunk_data = true;
        fill.size_filled = payload.size();
    });
    ASSERT_EQ(buffer->GetChunkData(nullptr, &count).code, GC_ERR_SUCCESS);
    // All 16 bytes now count: the trailer at 8 gives length 8, which reaches offset 0 and ends the
    // parse with one chunk.
    EXPECT_EQ(count, 1u);
}

} // namespace

// The queued events: waits, kill, close, queue limits, record layouts and
// the data queries. Every wait is bounded.
#include "gentl_producer/ErrorEvent.h"
#include "gentl_producer/GenApiEvent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

namespace {

using namespace GenTL;
using namespace GenTL::Producer;
using namespace std::chrono_literals;

// Far longer than any test runs: a wait that ends early ended for its reason.
constexpr uint64_t long_wait_ms = 20000;
// Half of long_wait_ms, so a waiter that merely ran into its own 20 s timeout is not ready within
// this bound and cannot pass for one that was woken.
constexpr auto test_bound = 10s;

// Fetches one record through GetData and returns its bytes, with the outcome in result. A failed
// call returns an empty vector.
std::vector<unsigned char> get_data(IEvent& event, size_t size, uint64_t timeout, Error& result)
{
    // The 0xEE fill exposes bytes that GetData reports as filled but never writes, because the
    // expected records are padded with zeros.
    std::vector<unsigned char> buffer(size, 0xEE);
    // The size goes in as the buffer's capacity and comes back as the record's length: a 300 byte
    // request for an error record returns 260.
    size_t filled = size;
    result = event.GetData(buffer.data(), &filled, timeout);
    buffer.resize(result.succeeded() ? filled : 0);
    return buffer;
}

// Suits only the queries answered as 64-bit values; the event type is an INT32 and is read
// separately. A failed query is reported but does not stop the calling test.
uint64_t info_u64(IEvent& event, EVENT_INFO_CMD command)
{
    INFO_DATATYPE type = 0;
    uint64_t value = 0;
    size_t size = sizeof value;
    EXPECT_EQ(event.GetInfo(command, &type, &value, &size).code, 0);
    return value;
}

TEST(error_event, record_layout_is_exact)
{
    ErrorEvent event;
    event.fire(-10000, "Device lost");
    Error result;
    const auto record = get_data(event, 300, 0, result);
    ASSERT_EQ(result.code, 0);
    ASSERT_EQ(record.size(), 260u);
    std::vector<unsigned char> golden(260, 0);
    // The code comes first, little-endian: -10000 is 0xFFFFD8F0, stored as F0 D8 FF FF. The text
    // starts at byte 4 and the rest up to byte 260 is zero.
    const unsigned char head[] = {0xF0, 0xD8, 0xFF, 0xFF, 'D', 'e', 'v', 'i', 'c', 'e', ' ', 'l', 'o', 's', 't'};
    std::memcpy(golden.data(), head, sizeof head);
    EXPECT_EQ(record, golden);
}

// The text field has 256 bytes, 4 to 259, and its last byte is kept for the NUL, so 300 characters
// shrink to 255.
TEST(error_event, long_texts_are_cut_to_255_bytes)
{
    const auto record = ErrorEvent::make_record(-1001, std::string(300, 'x'));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data() + 4)), std::string(255, 'x'));
    EXPECT_EQ(record[259], 0);
}

TEST(error_event, a_short_buffer_leaves_the_record_queued)
{
    ErrorEvent event;
    event.fire(-1001, "first");
    Error result;
    // One byte too few is refused as a whole; no partial record is handed out.
    get_data(event, 259, 0, result);
    EXPECT_EQ(result.code, GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(result.message, "Buffer too small, expected 260 bytes (259 provided)");
    size_t size = 0;
    // The capacity of 0 does not matter without a buffer: the call reports 260 and succeeds.
    const Error no_buffer = event.GetData(nullptr, &size, 0);
    EXPECT_EQ(no_buffer.code, GC_ERR_SUCCESS) << "a null buffer asks for the size only";
    EXPECT_EQ(size, 260u);
    // Neither the refused read nor the size query has removed the record.
    EXPECT_EQ(info_u64(event, EVENT_NUM_IN_QUEUE), 1u);
    EXPECT_EQ(event.GetData(nullptr, nullptr, 0).message, "piSize == nullptr");
}

// When the queue is full the new record is dropped, not the oldest: after 1001 calls "0" is still
// at the front. The dropped one is not counted as fired either, so both counters stop at 1000.
TEST(error_event, keeps_at_most_1000_records)
{
    ErrorEvent event;
    for (int i = 0; i < 1001; ++i)
        event.fire(-1001, std::to_string(i));
    EXPECT_EQ(info_u64(event, EVENT_NUM_IN_QUEUE), 1000u);
    EXPECT_EQ(info_u64(event, EVENT_NUM_FIRED), 1000u);
    Error result;
    const auto oldest = get_data(event, 260, 0, result);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(oldest.data() + 4)), "0");
    ASSERT_EQ(event.Flush().code, 0);
    EXPECT_EQ(info_u64(event, EVENT_NUM_IN_QUEUE), 0u);
    EXPECT_EQ(info_u64(event, EVENT_NUM_FIRED), 1000u) << "a flush keeps the count";
}

// GetDataInfo decodes the bytes passed in, so nothing has to be queued or registered on the event.
TEST(error_event, data_queries)
{
    const auto record = ErrorEvent::make_record(-10000, "Device lost");
    ErrorEvent event;
    INFO_DATATYPE type = 0;
    int32_t code = 0;
    size_t size = sizeof code;
    ASSERT_EQ(event.GetDataInfo(record.data(), record.size(), EVENT_DATA_ID, &type, &code, &size).code, 0);
    EXPECT_EQ(type, INFO_DATATYPE_INT32);
    EXPECT_EQ(code, -10000);
    uint64_t numeric = 0;
    // The size is both input and output, so it is set again before each query to the capacity of
    // that query's own buffer.
    size = sizeof numeric;
    ASSERT_EQ(event.GetDataInfo(record.data(), record.size(), EVENT_DATA_NUMID, &type, &numeric, &size).code, 0);
    EXPECT_EQ(type, INFO_DATATYPE_UINT64);
    // The 32-bit code is sign-extended: -10000 becomes 0xFFFFFFFFFFFFD8F0, not 0x00000000FFFFD8F0.
    EXPECT_EQ(numeric, 0xFFFFFFFFFFFFD8F0ull);
    char text[64];
    size = sizeof text;
    ASSERT_EQ(event.GetDataInfo(record.data(), record.size(), EVENT_DATA_VALUE, &type, text, &size).code, 0);
    EXPECT_EQ(type, INFO_DATATYPE_STRING);
    EXPECT_STREQ(text, "Device lost");

    const Error short_input = event.GetDataInfo(record.data(), 259, EVENT_DATA_ID, &type, &code, &size);
    EXPECT_EQ(short_input.code, GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(short_input.message, "Buffer too small, expected 260 bytes (259 provided)");
    // The record has its full length here, so it is the unknown command 7 that is refused.
    EXPECT_EQ(event.GetDataInfo(record.data(), 260, 7, &type, &code, &size).code, GC_ERR_NOT_IMPLEMENTED);

    struct null_row {
        const void* in;
        INFO_DATATYPE* type;
        size_t* size;
        const char* text;
    };
    // Each row nulls exactly one pointer, so the message shows which argument was checked.
    for (const null_row& row : {null_row{nullptr, &type, &size, "pInBuffer == nullptr"},
                                null_row{record.data(), nullptr, &size, "piType == nullptr"},
                                null_row{record.data(), &type, nullptr, "piOutSize == nullptr"}}) {
        const Error result = event.GetDataInfo(row.in, 260, EVENT_DATA_ID, row.type, &code, row.size);
        EXPECT_EQ(result.code, GC_ERR_INVALID_PARAMETER);
        EXPECT_EQ(result.message, row.text);
    }
}

TEST(error_event, a_text_without_its_nul_is_read_within_the_record)
{
    auto record = ErrorEvent::make_record(-1001, "");
    // Overwrites the whole text field, bytes 4 to 259, so no NUL is left inside the record.
    std::memset(record.data() + 4, 'y', 256);
    ErrorEvent event;
    INFO_DATATYPE type = 0;
    std::vector<char> text(300);
    size_t size = text.size();
    ASSERT_EQ(event.GetDataInfo(record.data(), record.size(), EVENT_DATA_VALUE, &type, text.data(), &size).code, 0);
    // The 256 characters plus a NUL added on output. Reading must stop at the record's end even
    // though no terminator was found.
    EXPECT_EQ(size, 257u);
    EXPECT_EQ(std::string(text.data()), std::string(256, 'y'));
}

TEST(event_info, answers_type_and_sizes)
{
    ErrorEvent errors;
    GenApiEvent module(EVENT_MODULE);
    INFO_DATATYPE type = 0;
    int32_t event_type = -1;
    size_t size = sizeof event_type;
    ASSERT_EQ(module.GetInfo(EVENT_EVENT_TYPE, &type, &event_type, &size).code, 0);
    EXPECT_EQ(type, INFO_DATATYPE_INT32);
    EXPECT_EQ(event_type, EVENT_MODULE);
    // The first size is the whole record, the second the largest single value in it: 4 + 256 for
    // an error, 48 + 600 for a module event.
    EXPECT_EQ(info_u64(errors, EVENT_SIZE_MAX), 260u);
    EXPECT_EQ(info_u64(errors, EVENT_INFO_DATA_SIZE_MAX), 256u);
    EXPECT_EQ(info_u64(module, EVENT_SIZE_MAX), 648u);
    EXPECT_EQ(info_u64(module, EVENT_INFO_DATA_SIZE_MAX), 600u);
    EXPECT_EQ(module.GetInfo(5, &type, &event_type, &size).code, GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(module.GetInfo(EVENT_SIZE_MAX, nullptr, &event_type, &size).message, "piType == nullptr");
    EXPECT_EQ(module.GetInfo(EVENT_SIZE_MAX, &type, &event_type, nullptr).message, "piSize == nullptr");
}

TEST(module_event, record_layout_is_exact)
{
    GenApiEvent event(EVENT_MODULE);
    // The arguments are the id, the data with its length, and then four numbers. The record orders
    // them differently.
    event.push(0x4001, "ab", 2, 1, 2, 3, 4);
    Error result;
    const auto record = get_data(event, 648, 0, result);
    ASSERT_EQ(result.code, 0);
    std::vector<unsigned char> golden(648, 0);
    // Six 64-bit fields make a 48 byte head: the id, the four numbers, then the data length. The
    // data itself starts at byte 48.
    const uint64_t head[] = {0x4001, 1, 2, 3, 4, 2};
    std::memcpy(golden.data(), head, sizeof head);
    golden[48] = 'a';
    golden[49] = 'b';
    EXPECT_EQ(record, golden);
}

TEST(module_event, data_queries)
{
    const std::vector<unsigned char> payload(700, 0x5A);
    const auto record = GenApiEvent::make_record(0x4001, payload.data(), payload.size(), 0, 0, 0, 0);
    GenApiEvent event(EVENT_MODULE);
    INFO_DATATYPE type = 0;
    char id[16];
    size_t size = sizeof id;
    ASSERT_EQ(event.GetDataInfo(record.data(), 648, EVENT_DATA_ID, &type, id, &size).code, 0);
    EXPECT_EQ(type, INFO_DATATYPE_STRING);
    // The id query gives hexadecimal digits without a prefix, while the numeric query further down
    // gives the same id as a number.
    EXPECT_STREQ(id, "4001");
    std::vector<unsigned char> value(1000, 0);
    size = value.size();
    ASSERT_EQ(event.GetDataInfo(record.data(), 648, EVENT_DATA_VALUE, &type, value.data(), &size).code, 0);
    EXPECT_EQ(type, INFO_DATATYPE_BUFFER);
    EXPECT_EQ(size, 600u) << "700 data bytes arrive as 600";
    uint64_t numeric = 0;
    size = sizeof numeric;
    ASSERT_EQ(event.GetDataInfo(record.data(), 648, EVENT_DATA_NUMID, &type, &numeric, &size).code, 0);
    EXPECT_EQ(numeric, 0x4001u);
    const Error short_input = event.GetDataInfo(record.data(), 100, EVENT_DATA_ID, &type, id, &size);
    // Unlike the error event, which answers a short record with GC_ERR_BUFFER_TOO_SMALL, this
    // event type reports an invalid parameter.
    EXPECT_EQ(short_input.code, GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(short_input.message, "iInSize too small");
}

// The record lies in the consumer's memory, so its length field may hold anything when it comes
// back. It is limited to the 600 bytes of the data area: 1073741824 is answered as 600.
TEST(module_event, a_size_field_changed_by_the_consumer_cannot_reach_past_the_record)
{
    auto record = GenApiEvent::make_record(0x3001, "x", 1, 0, 0, 0, 0);
    const uint64_t hostile = 1u << 30;
    std::memcpy(record.data() + GenApiEvent::size_offset, &hostile, sizeof hostile);
    GenApiEvent event(EVENT_MODULE);
    INFO_DATATYPE type = 0;
    size_t size = 0;
    // With no output buffer this asks for the size only, which is enough to see the limit applied.
    ASSERT_EQ(event.GetDataInfo(record.data(), 648, EVENT_DATA_VALUE, &type, nullptr, &size).code, 0);
    EXPECT_EQ(size, 600u);
}

TEST(event_waits, time_out_on_an_empty_queue)
{
    ErrorEvent event;
    Error result;
    get_data(event, 260, 20, result);
    EXPECT_EQ(result.code, GC_ERR_TIMEOUT);
    EXPECT_EQ(result.message, "Timeout elapsed while waiting for event");
    get_data(event, 260, 0, result);
    EXPECT_EQ(result.code, GC_ERR_TIMEOUT) << "a zero timeout only looks";
}

// A kill is remembered when nobody is waiting and is used up by the next GetData. That call
// returns without taking a record, so the one after it still finds "waiting".
TEST(event_waits, a_pending_kill_wins_over_waiting_records)
{
    ErrorEvent event;
    event.fire(-1001, "waiting");
    ASSERT_EQ(event.Kill().code, 0);
    Error result;
    get_data(event, 260, 0, result);
    EXPECT_EQ(result.code, GC_ERR_ABORT);
    // An empty message tells a kill from a close, which uses the same code but says "Event closed
    // by parent."
    EXPECT_EQ(result.message, "");
    const auto record = get_data(event, 260, 0, result);
    EXPECT_EQ(result.code, 0) << "the record is still there after the kill";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data() + 4)), "waiting");
}

// The kill may come before either thread has reached GetData. That does not matter, because a
// pending kill ends whichever wait begins first.
TEST(event_waits, each_kill_ends_exactly_one_wait)
{
    GenApiEvent event(EVENT_MODULE);
    auto wait = [&event] {
        Error result;
        get_data(event, 648, long_wait_ms, result);
        return result;
    };
    auto first = std::async(std::launch::async, wait);
    auto second = std::async(std::launch::async, wait);
    ASSERT_EQ(event.Kill().code, 0);
    // One of the two ends with the kill; the other keeps waiting.
    const auto deadline = std::chrono::steady_clock::now() + test_bound;
    bool first_done = false;
    bool second_done = false;
    // Which thread gets the kill is not defined, so both are polled. Should both have ended, the
    // check below on the waiting one fails.
    while (!first_done && !second_done && std::chrono::steady_clock::now() < deadline) {
        first_done = first.wait_for(5ms) == std::future_status::ready;
        second_done = second.wait_for(5ms) == std::future_status::ready;
    }
    ASSERT_TRUE(first_done || second_done) << "a kill ended no wait";
    auto& ended = first_done ? first : second;
    auto& waiting = first_done ? second : first;
    EXPECT_EQ(ended.get().code, GC_ERR_ABORT);
    EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout) << "one kill ended two waits";
    // Besides testing the second kill, this releases the remaining thread: the destructor of a
    // std::async future blocks until its task ends, which could otherwise take the full 20 s.
    ASSERT_EQ(event.Kill().code, 0);
    ASSERT_EQ(waiting.wait_for(test_bound), std::future_status::ready);
    EXPECT_EQ(waiting.get().code, GC_ERR_ABORT);
}

TEST(event_waits, a_push_ends_a_wait_with_the_record)
{
    GenApiEvent event(EVENT_MODULE);
    auto waiter = std::async(std::launch::async, [&event] {
        Error result;
        auto record = get_data(event, 648, long_wait_ms, result);
        return std::make_pair(result, record);
    });
    // A record without data still has the full 648 bytes. The push may also come before the wait
    // begins; the waiter then finds the record already queued, with the same result.
    event.push(0x3001, nullptr, 0);
    ASSERT_EQ(waiter.wait_for(test_bound), std::future_status::ready);
    const auto [result, record] = waiter.get();
    EXPECT_EQ(result.code, 0);
    ASSERT_EQ(record.size(), 648u);
    // The id is stored little-endian, so 0x3001 begins with the bytes 01 30.
    EXPECT_EQ(record[0], 0x01);
    EXPECT_EQ(record[1], 0x30);
}

TEST(event_waits, close_by_parent_ends_waits_now_and_later)
{
    ErrorEvent event;
    auto waiter = std::async(std::launch::async, [&event] {
        Error result;
        get_data(event, 260, long_wait_ms, result);
        return result;
    });
    event.CloseByParent();
    ASSERT_EQ(waiter.wait_for(test_bound), std::future_status::ready);
    const Error during = waiter.get();
    EXPECT_EQ(during.code, GC_ERR_ABORT);
    EXPECT_EQ(during.message, "Event closed by parent.");
    // A close is permanent, unlike a kill, which ends one wait. Even with something fired
    // afterwards, a later GetData returns the abort.
    event.fire(-1001, "after close");
    Error later;
    get_data(event, 260, long_wait_ms, later);
    EXPECT_EQ(later.code, GC_ERR_ABORT);
    EXPECT_EQ(later.message, "Event closed by parent.");
}

TEST(event_waits, an_infinite_timeout_waits_for_data)
{
    ErrorEvent event;
    auto waiter = std::async(std::launch::async, [&event] {
        Error result;
        get_data(event, 260, GENTL_INFINITE, result);
        return result;
    });
    // Still pending after 30 ms means that the infinite value is not taken for a zero or an
    // expired timeout.
    EXPECT_EQ(waiter.wait_for(30ms), std::future_status::timeout);
    event.fire(-1001, "now");
    ASSERT_EQ(waiter.wait_for(test_bound), std::future_status::ready);
    EXPECT_EQ(waiter.get().code, 0);
}

// A deadline computed as now plus this many milliseconds would overflow the clock's range and
// could land in the past, ending the wait at once. The 30 ms check would notice that.
TEST(event_waits, a_timeout_beyond_the_clock_waits_without_limit)
{
    ErrorEvent event;
    auto waiter = std::async(std::launch::async, [&event] {
        Error result;
        get_data(event, 260, GENTL_INFINITE - 1, result);
        return result;
    });
    EXPECT_EQ(waiter.wait_for(30ms), std::future_status::timeout);
    // Needed to end the task, since no timeout will and the future's destructor waits for it.
    event.Kill();
    ASSERT_EQ(waiter.wait_for(test_bound), std::future_status::ready);
    EXPECT_EQ(waiter.get().code, GC_ERR_ABORT);
}

} // namespace

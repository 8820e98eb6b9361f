// The new-buffer event: records of 16 bytes from the stream's output queue,
// timeouts, kills, flush, the size and null checks, its info answers, and an
// event that outlives its stream.
#include "data_stream_test_fixture.h"

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace GenTL;
using namespace GenTL::Producer;

// Every test calls deliver() first, which opens the stream, registers the event and leaves a
// chosen number of records in its queue. The tests then read that queue through get(),
// next_buffer() or a direct GetData call. The stream is filled by hand with fill_one(), so a test
// decides exactly when a record appears.
class new_buffer_event : public gentl_test::data_stream_fixture {
protected:
    /// Five buffers, all queued, acquisition running; `filled` of them delivered.
    void deliver(size_t filled)
    {
        // The event is registered before anything is filled, so it sees each delivery. The ASSERT_
        // macros return from this helper only, which is why it must be void, and the calling test
        // runs on after such a failure.
        open_stream();
        register_event();
        buffers = announce(5);
        for (BUFFER_HANDLE buffer : buffers)
            ASSERT_EQ(stream->QueueBuffer(buffer).code, 0);
        ASSERT_EQ(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE).code, 0);
        // The handles are queued in the order 0 to 4, and the tests expect buffers[4] from the
        // first fill: the last one queued comes out first.
        for (size_t n = 0; n < filled; ++n)
            ASSERT_TRUE(stream->fill_one());
    }

    // For tests that need only the code and message: the record is dropped, and the size written
    // back is lost because the parameter is a copy. A successful call still takes one record from
    // the queue.
    Error get(uint64_t timeout_ms, size_t size = 16)
    {
        std::array<uint8_t, 32> record{};
        return event->GetData(record.data(), &size, timeout_ms);
    }

    // Handles in announcement order, empty until deliver() has run.
    std::vector<BUFFER_HANDLE> buffers;
};

TEST_F(new_buffer_event, a_zero_timeout_answers_at_once)
{
    deliver(0);
    const Error empty = get(0);
    EXPECT_EQ(empty.code, GC_ERR_TIMEOUT);
    EXPECT_EQ(empty.message, "Timeout elapsed while waiting for event");
    ASSERT_TRUE(stream->fill_one());
    EXPECT_EQ(get(0).code, GC_ERR_SUCCESS);
}

TEST_F(new_buffer_event, size_and_null_checks_take_nothing_from_the_queue)
{
    deliver(1);
    // Half a record is offered. The refusal must overwrite the 8 with 16, so a caller can allocate
    // and try again.
    size_t size = 8;
    std::array<uint8_t, 16> record{};
    Error result = event->GetData(record.data(), &size, 0);
    EXPECT_EQ(result.code, GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(result.message, "Buffer too small, expected 16 bytes (8 provided)");
    EXPECT_EQ(size, 16u) << "the refusal tells the size needed";
    EXPECT_EQ(event->GetData(record.data(), nullptr, 0).message, "piSize == nullptr");
    // With a null buffer, even a size of 0 is no error. The call only writes the size needed.
    size = 0;
    result = event->GetData(nullptr, &size, 0);
    EXPECT_EQ(result.code, GC_ERR_SUCCESS) << "a null buffer asks for the size only";
    EXPECT_EQ(size, 16u);
    // Three calls have been made by now and the count is still 1, so the argument checks and the
    // size query must run before a record is popped.
    EXPECT_EQ(event_value(EVENT_NUM_IN_QUEUE), 1u) << "the buffer was not lost";
    EXPECT_EQ(next_buffer(), buffers[4]);
}

TEST_F(new_buffer_event, a_pending_kill_wins_over_a_waiting_buffer)
{
    deliver(1);
    // No thread is waiting here, so the kill has to be remembered until the next GetData call.
    // That call uses it up, and the one after it succeeds.
    ASSERT_EQ(event->Kill().code, 0);
    const Error killed = get(0);
    EXPECT_EQ(killed.code, GC_ERR_ABORT);
    EXPECT_EQ(killed.message, "");
    EXPECT_EQ(next_buffer(), buffers[4]) << "the next call gets the buffer";
}

TEST_F(new_buffer_event, each_kill_ends_one_wait)
{
    deliver(0);
    // The ten-second limit turns a lost kill into GC_ERR_TIMEOUT instead of a test that hangs.
    auto waiter = [this] { return get(10000).code; };
    auto first = std::async(std::launch::async, waiter);
    auto second = std::async(std::launch::async, waiter);
    // Both kills may arrive before either thread has begun to wait. They must therefore be
    // counted: a single flag would merge them, and one waiter would time out.
    ASSERT_EQ(event->Kill().code, 0);
    ASSERT_EQ(event->Kill().code, 0);
    EXPECT_EQ(first.get(), GC_ERR_ABORT);
    EXPECT_EQ(second.get(), GC_ERR_ABORT);
}

TEST_F(new_buffer_event, a_waiter_receives_the_buffer_delivered_meanwhile)
{
    deliver(0);
    auto waiter = std::async(std::launch::async, [this] {
        EVENT_NEW_BUFFER_DATA record{};
        size_t size = 32; // more than a record: only 16 bytes are written
        const Error result = event->GetData(&record, &size, 10000);
        return std::pair{result.code, std::pair{record.BufferHandle, size}};
    });
    // The fill may come before or after the thread starts to wait, and both orders must give the
    // same result.
    ASSERT_TRUE(stream->fill_one());
    const auto [code, received] = waiter.get();
    EXPECT_EQ(code, GC_ERR_SUCCESS);
    EXPECT_EQ(received.first, buffers[4]);
    EXPECT_EQ(received.second, 16u);
}

TEST_F(new_buffer_event, flush_empties_the_queue_but_keeps_the_fired_count)
{
    deliver(2);
    EXPECT_EQ(event_value(EVENT_NUM_IN_QUEUE), 2u);
    // Two records go, so the queue count falls from 2 to 0, while the fired count stays at 2
    // because it counts deliveries and not what is left. The flushed buffers return to the
    // announced state, not to the stream's input queue.
    ASSERT_EQ(event->Flush().code, 0);
    EXPECT_EQ(event_value(EVENT_NUM_IN_QUEUE), 0u);
    EXPECT_EQ(event_value(EVENT_NUM_FIRED), 2u);
    EXPECT_EQ(status_of(buffers[4]), Buffer::announced);
    EXPECT_EQ(stream->QueueBuffer(buffers[4]).code, 0) << "a discarded buffer can be queued again";
}

TEST_F(new_buffer_event, info_and_record_queries)
{
    deliver(1);
    struct row {
        EVENT_INFO_CMD command;
        INFO_DATATYPE type;
        uint64_t value;
    };
    for (const row& r : {row{EVENT_EVENT_TYPE, INFO_DATATYPE_INT32, EVENT_NEW_BUFFER},
                         row{EVENT_NUM_IN_QUEUE, INFO_DATATYPE_SIZET, 1}, row{EVENT_NUM_FIRED, INFO_DATATYPE_UINT64, 1},
                         row{EVENT_SIZE_MAX, INFO_DATATYPE_SIZET, 16}, row{EVENT_INFO_DATA_SIZE_MAX, INFO_DATATYPE_SIZET, 8}}) {
        INFO_DATATYPE type = 0;
        uint64_t value = 0;
        size_t size = sizeof value;
        ASSERT_EQ(event->GetInfo(r.command, &type, &value, &size).code, 0) << r.command;
        EXPECT_EQ(type, r.type) << r.command;
        // An INT32 answer is four bytes wide, so only the low 32 bits of the eight-byte value are
        // compared.
        EXPECT_EQ(r.type == INFO_DATATYPE_INT32 ? value & 0xFFFFFFFF : value, r.value) << r.command;
    }

    EVENT_NEW_BUFFER_DATA record{};
    size_t size = sizeof record;
    // This takes the record out of the queue. The GetDataInfo calls below decode the copy passed
    // to them and need nothing from the queue.
    ASSERT_EQ(event->GetData(&record, &size, 0).code, 0);
    INFO_DATATYPE type = 0;
    void* pointer = nullptr;
    size_t out_size = sizeof pointer;
    ASSERT_EQ(event->GetDataInfo(&record, sizeof record, EVENT_DATA_ID, &type, &pointer, &out_size).code, 0);
    EXPECT_EQ(pointer, buffers[4]);
    EXPECT_EQ(type, INFO_DATATYPE_PTR);
    ASSERT_EQ(event->GetDataInfo(&record, sizeof record, EVENT_DATA_VALUE, &type, &pointer, &out_size).code, 0);
    EXPECT_EQ(pointer, reinterpret_cast<void*>(5));
    uint64_t number = 0;
    // The size is both input and output, so it is set again to match the new destination.
    out_size = sizeof number;
    ASSERT_EQ(event->GetDataInfo(&record, sizeof record, EVENT_DATA_NUMID, &type, &number, &out_size).code, 0);
    EXPECT_EQ(number, reinterpret_cast<uintptr_t>(buffers[4]));
    EXPECT_EQ(type, INFO_DATATYPE_UINT64);
    // One byte less than a record is refused before the command is looked at, whereas the next
    // call has the full 16 bytes but an unsupported command.
    EXPECT_EQ(event->GetDataInfo(&record, 15, EVENT_DATA_ID, &type, &pointer, &out_size).message,
              "iInSize too small. Expected 16 bytes.");
    EXPECT_EQ(event->GetDataInfo(&record, 16, 3, &type, &pointer, &out_size).code, GC_ERR_NOT_IMPLEMENTED);
}

TEST_F(new_buffer_event, an_event_that_outlives_its_stream_stays_usable)
{
    deliver(1);
    // A weak reference shows whether the stream is really destroyed without keeping it alive
    // itself.
    const std::weak_ptr<gentl_test::test_stream> watched = stream;
    auto waiter = std::async(std::launch::async, [this] {
        std::array<uint8_t, 16> record{};
        size_t size = record.size();
        Error result;
        // The first call takes the delivered buffer; the second waits for the close.
        for (int n = 0; n < 2; ++n)
            result = event->GetData(record.data(), &size, 10000);
        return result;
    });
    // The test's own reference must go first, otherwise closing the device could not destroy the
    // stream and watched would not expire.
    stream.reset();
    ASSERT_EQ(DevClose(device), GC_ERR_SUCCESS);
    EXPECT_TRUE(watched.expired());
    // Closing and Kill() share the code GC_ERR_ABORT. Only the text tells them apart, as it is
    // empty after a kill.
    const Error closed = waiter.get();
    EXPECT_EQ(closed.code, GC_ERR_ABORT);
    EXPECT_EQ(closed.message, "Event closed by parent.");
    // The queue is shared with the event: these touch no freed memory.
    EXPECT_EQ(event_value(EVENT_NUM_IN_QUEUE), 0u);
    EXPECT_EQ(event->Flush().code, 0);
    EXPECT_EQ(event->Kill().code, 0);
}

} // namespace

// The data stream's buffer state machine: announce, queue and revoke rules,
// fill and delivery order, the flush operations, start and stop rules, the
// frame count asked for at start, close, and the counters.
#include "data_stream_test_fixture.h"
#include "trace_capture.h"

#include "gentl_producer/HandleMap.h"
#include "gentl_producer/IDevice.h"
#include "gentl_producer/LibraryState.h"
#include "gds_helper/log/rate_limit.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <latch>
#include <regex>
#include <string>
#include <thread>

namespace {

using namespace GenTL;
using namespace GenTL::Producer;
using gentl_test::test_stream;

// Takes a test stream through its calls directly, without the exported functions in between. The
// stream's test methods play the streaming layer: they fill or return buffers and tell how many
// are held, while the consumer's side announces, queues, flushes and fetches. Each buffer has one
// status, announced, input, being filled or output, and the tests compare those statuses with the
// stream's own counts. Tests that loop over rows open a fresh stream per row, so they drop their
// references and close the library at the end of each round.
class data_stream_module : public gentl_test::data_stream_fixture {
protected:
    /// Every buffer is in exactly the place its status names.
    void expect_each_buffer_in_one_place(const std::vector<BUFFER_HANDLE>& buffers)
    {
        // One slot per status value, 0 to 3. The asserts below keep a value outside that range
        // from being used as an index.
        std::array<size_t, 4> by_status{};
        for (BUFFER_HANDLE buffer : buffers) {
            const int32_t status = status_of(buffer);
            ASSERT_GE(status, 0);
            ASSERT_LE(status, 3);
            ++by_status[static_cast<size_t>(status)];
        }
        // The left side is counted from the buffers, the right side from the stream. A buffer that
        // sits in a queue its status doesn't name, or in two places at once, makes the two differ.
        EXPECT_EQ(by_status[Buffer::input], stream_value(STREAM_INFO_NUM_QUEUED));
        EXPECT_EQ(by_status[Buffer::being_filled], stream->held_count());
        EXPECT_EQ(by_status[Buffer::output], stream_value(STREAM_INFO_NUM_AWAIT_DELIVERY));
    }
};

// Covers the two orders that meet in a delivery: buffers leave the input pool last in, first out,
// and come to the consumer first in, first out.
TEST_F(data_stream_module, buffers_are_filled_last_queued_first_and_delivered_in_fill_order)
{
    open_stream();
    register_event();
    // Five are announced although only three get queued, because the start checks the announced
    // number against a minimum of 5.
    const auto buffers = announce(5);
    for (size_t index : {0u, 1u, 2u})
        ASSERT_EQ(stream->QueueBuffer(buffers[index]).code, 0);
    // The stream takes its buffers during the start itself: B2, then B1, then B0. This is why all
    // three are held right after the call.
    ASSERT_EQ(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE).code, 0);
    EXPECT_EQ(stream->held_count(), 3u);
    for (int n = 0; n < 3; ++n)
        ASSERT_TRUE(stream->fill_one());
    for (size_t expected : {2u, 1u, 0u}) {
        void* user = nullptr;
        EXPECT_EQ(next_buffer(0, &user), buffers[expected]);
        // The fixture announces buffer n with the private pointer n + 1, so B2 has to come back
        // with 3. The pointer that returns is thus tied to the right buffer.
        EXPECT_EQ(user, reinterpret_cast<void*>(expected + 1));
        // A delivered buffer goes back to announced, not to the input pool. The consumer has to
        // queue it again before it can be filled.
        EXPECT_EQ(status_of(buffers[expected]), Buffer::announced);
    }
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_DELIVERED), 3u);
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_STARTED), 3u);
    EXPECT_EQ(event_value(EVENT_NUM_FIRED), 3u);
    EXPECT_EQ(stream->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT).code, 0);
}

// Each refusal has to leave the list of announced buffers unchanged, which the count and the
// lookups by index check at the end.
TEST_F(data_stream_module, announce_refusals)
{
    open_stream();
    std::array<uint8_t, 16> memory{};
    BUFFER_HANDLE buffer = nullptr;
    struct row {
        const char* name;
        void* memory;
        BUFFER_HANDLE* out;
        int32_t code;
        const char* text;
    };
    // This announcement succeeds and makes the memory known, which the last row of the table
    // relies on.
    ASSERT_EQ(stream->AnnounceBuffer(memory.data(), memory.size(), nullptr, &buffer).code, 0);
    // The second row uses the address one byte on, which isn't announced yet, so that the null out
    // handle is the only thing wrong with the call.
    for (const row& r : {row{"null memory (tested first)", nullptr, nullptr, GC_ERR_INVALID_PARAMETER, "pBuffer == nullptr"},
                         row{"null out handle", memory.data() + 1, nullptr, GC_ERR_INVALID_PARAMETER,
                             "phBuffer == nullptr"},
                         row{"memory announced twice", memory.data(), &buffer, GC_ERR_RESOURCE_IN_USE,
                             "pBuffer already announced"}}) {
        SCOPED_TRACE(r.name);
        const Error result = stream->AnnounceBuffer(r.memory, 4, nullptr, r.out);
        EXPECT_EQ(result.code, r.code);
        EXPECT_EQ(result.message, r.text);
    }
    EXPECT_EQ(stream->AllocAndAnnouceBuffer(4, nullptr, nullptr).message, "phBuffer == nullptr");
    BUFFER_HANDLE allocated = nullptr;
    EXPECT_EQ(stream->AllocAndAnnouceBuffer(4, nullptr, &allocated).code, 0) << "an allocation never conflicts";
    // Two buffers: the consumer's memory and the allocated one. The refused calls added none.
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_ANNOUNCED), 2u);

    BUFFER_HANDLE found = nullptr;
    // Indexes follow the order of announcing: 0 is the consumer's memory, 1 the allocated buffer,
    // and 2 is past the end.
    ASSERT_EQ(stream->GetBufferID(1, &found).code, 0);
    EXPECT_EQ(found, allocated);
    const Error past_end = stream->GetBufferID(2, &found);
    EXPECT_EQ(past_end.code, GC_ERR_INVALID_INDEX);
    EXPECT_EQ(past_end.message, "Unexpected iIndex");
    EXPECT_EQ(stream->GetBufferID(0, nullptr).message, "phBuffer == nullptr");
}

// A buffer can be queued or revoked only from a status that allows it, and revoking treats the
// consumer's memory and the stream's own memory differently.
TEST_F(data_stream_module, queue_and_revoke_follow_the_buffer_status)
{
    open_stream();
    std::array<uint8_t, 16> memory{};
    // Only the address matters here. It is the private pointer that has to come back on revoke.
    int user = 0;
    BUFFER_HANDLE consumer = nullptr;
    ASSERT_EQ(stream->AnnounceBuffer(memory.data(), memory.size(), &user, &consumer).code, 0);
    const auto allocated = announce(1);

    ASSERT_EQ(stream->QueueBuffer(consumer).code, 0);
    Error again = stream->QueueBuffer(consumer);
    EXPECT_EQ(again.code, GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(again.message, "hBuffer is in input queue");
    Error revoke = stream->RevokeBuffer(consumer, nullptr, nullptr);
    EXPECT_EQ(revoke.code, GC_ERR_BUSY);
    EXPECT_EQ(revoke.message, "hBuffer is in input queue");

    int stranger = 0;
    // The address of a local variable was never handed out as a buffer, so the stream has to find
    // out by lookup, without reading through it.
    EXPECT_EQ(stream->QueueBuffer(&stranger).message, "Unknown hBuffer");
    EXPECT_EQ(stream->RevokeBuffer(&stranger, nullptr, nullptr).message, "hBuffer was not announced");

    // Moves the queued buffer back to announced. Without this step the revoke below would fail
    // with GC_ERR_BUSY, as it did above.
    ASSERT_EQ(stream->FlushQueue(ACQ_QUEUE_ALL_DISCARD).code, 0);
    void* memory_out = &stranger;
    void* private_out = nullptr;
    ASSERT_EQ(stream->RevokeBuffer(consumer, &memory_out, &private_out).code, 0);
    EXPECT_EQ(memory_out, memory.data()) << "consumer memory is handed back";
    EXPECT_EQ(private_out, &user);
    // Set to a non-null address again, so that the null expected below shows that the call wrote
    // it.
    memory_out = &stranger;
    ASSERT_EQ(stream->RevokeBuffer(allocated[0], &memory_out, nullptr).code, 0);
    EXPECT_EQ(memory_out, nullptr) << "memory the stream allocated is freed, not handed back";
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_ANNOUNCED), 0u);
}

TEST_F(data_stream_module, flush_operations)
{
    // Before each operation: B0, B1 in the input pool, B2 being filled, B3 in
    // the output queue, B4 only announced (two frames asked for at start).
    struct row {
        // The counts expected after the operation. The fired number is the total since the event
        // was registered, so it includes the one for B3.
        ACQ_QUEUE_TYPE operation;
        size_t input;
        size_t filling;
        size_t output;
        uint64_t fired;
    };
    // In the first row the two pooled buffers join B3 in the output queue, which gives 3 there,
    // and fire two more events on top of B3's one. UNQUEUED_TO_INPUT adds B4 to the pool, 2 + 1 =
    // 3, and ALL_TO_INPUT adds B3 as well, which gives 4.
    for (const row& r : {row{ACQ_QUEUE_INPUT_TO_OUTPUT, 0, 1, 3, 3}, row{ACQ_QUEUE_OUTPUT_DISCARD, 2, 1, 0, 1},
                         row{ACQ_QUEUE_ALL_TO_INPUT, 4, 1, 0, 1}, row{ACQ_QUEUE_UNQUEUED_TO_INPUT, 3, 1, 1, 1},
                         row{ACQ_QUEUE_ALL_DISCARD, 0, 0, 0, 1}}) {
        SCOPED_TRACE(r.operation);
        open_stream();
        register_event();
        const auto buffers = announce(5);
        for (size_t index : {0u, 1u, 2u, 3u})
            ASSERT_EQ(stream->QueueBuffer(buffers[index]).code, 0);
        // The limit of two frames makes the stream take B3 and B2 and leave B1 and B0 in the pool.
        // Without a limit it would take all four, and no operation would find a filled pool.
        ASSERT_EQ(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, 2).code, 0);
        ASSERT_TRUE(stream->fill_one()); // B3 taken first, then B2: B3 delivered
        ASSERT_EQ(stream->held_count(), 1u);

        ASSERT_EQ(stream->FlushQueue(r.operation).code, 0);
        EXPECT_EQ(stream_value(STREAM_INFO_NUM_QUEUED), r.input);
        EXPECT_EQ(stream->held_count(), r.filling);
        EXPECT_EQ(stream_value(STREAM_INFO_NUM_AWAIT_DELIVERY), r.output);
        EXPECT_EQ(event_value(EVENT_NUM_FIRED), r.fired);
        EXPECT_EQ(stream_value(STREAM_INFO_NUM_DELIVERED), 1u) << "flushing changes no counter";
        expect_each_buffer_in_one_place(buffers);
        if (r.operation == ACQ_QUEUE_INPUT_TO_OUTPUT) {
            // Removes B3, which was in the output queue before the flush. The pooled buffers stand
            // behind it.
            next_buffer();
            EXPECT_EQ(next_buffer(), buffers[1]) << "the pool goes out last queued first";
            EXPECT_EQ(next_buffer(), buffers[0]);
        }
        EXPECT_EQ(stream->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT).code, 0);
        // Checked once more because the stop moves buffers too: what the streaming layer held has
        // to have a matching status afterwards.
        expect_each_buffer_in_one_place(buffers);
        // The next round needs an uninitialised library, so the references to the event and the
        // stream are dropped before it is closed.
        event.reset();
        stream.reset();
        gentl_test::close_library_completely();
    }
}

// The running stream holds all five buffers when the flush comes, so each of them is at risk of
// being both held and pooled.
TEST_F(data_stream_module, flush_all_to_input_never_pools_a_buffer_still_being_filled)
{
    open_stream();
    const auto buffers = announce(5);
    for (BUFFER_HANDLE buffer : buffers)
        ASSERT_EQ(stream->QueueBuffer(buffer).code, 0);
    // With no frame limit the stream takes the whole pool at the start, and takes it again after
    // the flush.
    ASSERT_EQ(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE).code, 0);
    ASSERT_EQ(stream->held_count(), 5u);
    // The streaming layer returns what it holds first; every buffer is then
    // queued exactly once and taken again by the running stream.
    ASSERT_EQ(stream->FlushQueue(ACQ_QUEUE_ALL_TO_INPUT).code, 0);
    EXPECT_EQ(stream->flushes, 1);
    EXPECT_EQ(stream->held_count(), 5u);
    // The pool is empty since all five were taken again. A buffer that had been pooled while still
    // held would be left over here.
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_QUEUED), 0u);
    expect_each_buffer_in_one_place(buffers);
    EXPECT_EQ(stream->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT).code, 0);
}

TEST_F(data_stream_module, an_unknown_flush_operation_is_not_implemented)
{
    open_stream();
    const Error result = stream->FlushQueue(5);
    EXPECT_EQ(result.code, GC_ERR_NOT_IMPLEMENTED);
    // The message is empty here, unlike the refusals of unknown start and stop flags, which name
    // the value.
    EXPECT_EQ(result.message, "");
}

// Runs through the refusals in both states, stopped and running, and counts the calls of the
// stream's hooks to show which requests got that far.
TEST_F(data_stream_module, start_and_stop_refusals)
{
    open_stream();
    // Enough buffers for the minimum, so that the starts below are refused for their arguments and
    // not for the buffer count.
    announce(5);
    struct row {
        const char* name;
        ACQ_START_FLAGS flags;
        uint64_t count;
        int32_t code;
        const char* text;
    };
    for (const row& r : {row{"start flags", 1, 1, GC_ERR_NOT_IMPLEMENTED, "Unexpected iStartFlags (1)"},
                         row{"no frames", ACQ_START_FLAGS_DEFAULT, 0, GC_ERR_INVALID_PARAMETER, "iNumToAcquire == 0"}}) {
        SCOPED_TRACE(r.name);
        const Error result = stream->StartAcquisition(r.flags, r.count);
        EXPECT_EQ(result.code, r.code);
        EXPECT_EQ(result.message, r.text);
    }
    Error stop = stream->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT);
    EXPECT_EQ(stop.code, GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(stop.message, "Acquisition not running");
    ASSERT_EQ(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE).code, 0);
    EXPECT_EQ(stream_value(STREAM_INFO_IS_GRABBING), 1u);
    // Flags and count are valid this time, so the running acquisition is the only reason to
    // refuse.
    const Error twice = stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, 1);
    EXPECT_EQ(twice.code, GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(twice.message, "Acquisition already started");
    // The refused starts never reached the streaming layer.
    EXPECT_EQ(stream->starts, 1);
    // Unknown flags are refused before anything is stopped: the next call still finds a running
    // acquisition, and the stop count ends at 1.
    stop = stream->StopAcquisition(2);
    EXPECT_EQ(stop.code, GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(stop.message, "Unexpected iStopFlags (2)");
    EXPECT_EQ(stream->StopAcquisition(ACQ_STOP_FLAGS_KILL).code, 0);
    EXPECT_EQ(stream_value(STREAM_INFO_IS_GRABBING), 0u);
    EXPECT_EQ(stream->stops, 1);
}

// The minimum is 5. After an exclusive initialisation 4 buffers are let through with a warning,
// but a single one is still refused, so the relaxed rule has a lower bound of its own.
TEST_F(data_stream_module, the_announce_minimum_is_relaxed_only_after_exclusive_init)
{
    struct row {
        const char* name;
        bool exclusive;
        size_t announced;
        bool starts;
    };
    // Only the first row starts. It differs from the second in the kind of initialisation alone,
    // and from the third in the number of buffers alone.
    for (const row& r : {row{"exclusive, 4 buffers", true, 4, true}, row{"shared, 4 buffers", false, 4, false},
                         row{"exclusive, 1 buffer", true, 1, false}, row{"shared, 1 buffer", false, 1, false}}) {
        SCOPED_TRACE(r.name);
        // The warning is rate-limited: whatever ran before, its next hit is logged.
        gds_helper::log::restart_rate_limits();
        gentl_test::trace_capture general("general", 0);
        gentl_test::factory_options options;
        options.general_logger = general.logger();
        open_stream(r.exclusive, options);
        announce(r.announced);
        const Error result = stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE);
        if (r.starts) {
            EXPECT_EQ(result.code, 0);
            // The exact text matters, including the 4 in it, which is the number of buffers
            // announced in this row.
            const auto lines = general.lines();
            EXPECT_NE(std::find(lines.begin(), lines.end(),
                                "Number of announced buffers (4) < min_announced_buffers_required (5). This would be "
                                "an error, but we skip this to workaround bad consumers."),
                      lines.end());
            EXPECT_EQ(stream->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT).code, 0);
        } else {
            EXPECT_EQ(result.code, GC_ERR_INVALID_BUFFER);
            EXPECT_EQ(result.message, "Number of announced buffers < BUF_ANNOUNCE_MIN (5)");
            EXPECT_EQ(stream_value(STREAM_INFO_IS_GRABBING), 0u);
        }
        // Has to come before the end of the round, while the capture that the stream's general
        // logger writes to still exists.
        stream.reset();
        gentl_test::close_library_completely();
    }
}

// A consumer with too few buffers meets the warning at every start: one line
// a second at most, each with the count of those passed over.
TEST_F(data_stream_module, the_relaxed_announce_minimum_warning_is_rate_limited)
{
    // An earlier test may have logged the same warning within the last second, which would swallow
    // the first line expected here.
    gds_helper::log::restart_rate_limits();
    gentl_test::trace_capture general("general", 0);
    gentl_test::factory_options options;
    options.general_logger = general.logger();
    open_stream(true, options);
    // One fewer than the minimum, which gives a warning and still starts.
    announce(4);
    const std::string warning = "Number of announced buffers (4) < min_announced_buffers_required (5). This would be "
                                "an error, but we skip this to workaround bad consumers.";
    constexpr uint64_t starts = 2000;
    // The number of lines allowed depends on how long the loop runs, so the time is measured and
    // not assumed.
    const auto started = std::chrono::steady_clock::now();
    // An assertion that fails in this lambda returns from the lambda only. The callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to end the test as well.
    const auto start_and_stop = [&] {
        ASSERT_EQ(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE).code, 0);
        ASSERT_EQ(stream->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT).code, 0);
    };
    for (uint64_t round = 0; round < starts; ++round)
        ASSERT_NO_FATAL_FAILURE(start_and_stop());
    // After the limit's second the next start is logged with the count of
    // every one passed over before it.
    std::this_thread::sleep_for(gds_helper::log::rate_limit::interval + std::chrono::milliseconds(20));
    ASSERT_NO_FATAL_FAILURE(start_and_stop());
    const auto seconds_taken =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
    // Matches the count only at the end of a line. The first line carries none, because nothing
    // was passed over before it.
    const std::regex passed_over(R"( \((\d+) more not logged before\)$)");
    uint64_t lines = 0;
    uint64_t counted = 0;
    std::string last;
    for (const std::string& line : general.lines()) {
        if (!line.starts_with(warning))
            continue;
        ++lines;
        last = line;
        if (std::smatch match; std::regex_search(line, match, passed_over))
            counted += std::stoull(match[1]);
    }
    // At least the very first start and the one after the pause are logged.
    EXPECT_GE(lines, 2u);
    // The duration is cut to whole seconds. A run of 1.3 seconds, for example, allows 1 + 2 = 3
    // lines: one at the beginning, one for the full second and one for the part cut off.
    EXPECT_LE(lines, static_cast<uint64_t>(seconds_taken) + 2);
    // Every start is either logged or counted in a later line. With two lines, for example, the
    // second has to report 1999, since 2 + 1999 = 2001.
    EXPECT_EQ(lines + counted, starts + 1);
    // The last line belongs to the start after the pause, so it has to carry the count of those
    // before it.
    EXPECT_TRUE(std::regex_search(last, passed_over)) << last;
}

// The streaming layer asks for buffers a frame fits into: it gets the one
// queued last among them, wherever smaller ones lie in the pool, and the
// smaller ones stay queued.
TEST_F(data_stream_module, a_take_with_a_minimum_size_passes_smaller_buffers_over_and_leaves_them_queued)
{
    open_stream();
    constexpr size_t frame = 1024;
    std::vector<BUFFER_HANDLE> buffers;
    // The sizes are 1024, 512, 2048 and 1023. The last queued is one byte too small, and the first
    // fits exactly, so both sides of the limit are covered.
    for (const size_t size : {frame, frame / 2, frame * 2, frame - 1}) {
        BUFFER_HANDLE buffer = nullptr;
        ASSERT_EQ(stream->AllocAndAnnouceBuffer(size, nullptr, &buffer).code, 0);
        ASSERT_EQ(stream->QueueBuffer(buffer).code, 0);
        buffers.push_back(buffer);
    }
    std::vector<Buffer*> taken;
    // Ends on null, which here means that no buffer is large enough, not that the pool is empty.
    for (Buffer* buffer = stream->take_input_buffer(false, frame); buffer != nullptr;
         buffer = stream->take_input_buffer(false, frame))
        taken.push_back(buffer);
    ASSERT_EQ(taken.size(), 2u);
    // 2048 was queued after 1024, so it comes first. The search had to pass over 1023 to reach it
    // and 512 to reach the next.
    EXPECT_EQ(taken[0]->handle, buffers[2]);
    EXPECT_EQ(taken[1]->handle, buffers[0]);
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_QUEUED), 2u);
    EXPECT_EQ(status_of(buffers[1]), Buffer::input);
    EXPECT_EQ(status_of(buffers[3]), Buffer::input);
    // Without a minimum the last queued comes first, as ever.
    Buffer* any = stream->take_input_buffer(false);
    ASSERT_NE(any, nullptr);
    EXPECT_EQ(any->handle, buffers[3]);
    taken.push_back(any);
    // No acquisition is running that would hand these back, so the test returns all three itself.
    // Together with the 512-byte buffer still in the pool that makes four.
    for (Buffer* buffer : taken)
        stream->return_buffer_to_input(buffer);
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_QUEUED), 4u);
}

// A start that the streaming layer refuses has to be undone completely, so that the stream can be
// started again without a stop in between.
TEST_F(data_stream_module, a_failed_start_leaves_the_stream_stopped)
{
    open_stream();
    announce(5);
    // Applies to one start only. The second start below succeeds without the flag being reset.
    stream->fail_next_start = true;
    const Error failed = stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE);
    EXPECT_EQ(failed.code, GC_ERR_ERROR);
    EXPECT_EQ(failed.message, "test stream refused to start");
    EXPECT_EQ(stream_value(STREAM_INFO_IS_GRABBING), 0u);
    EXPECT_EQ(stream->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT).message, "Acquisition not running");
    EXPECT_EQ(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE).code, 0);
    EXPECT_EQ(stream->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT).code, 0);
    // Only the stop after the successful start reached the streaming layer. The one before it was
    // refused.
    EXPECT_EQ(stream->stops, 1);
}

// The frame limit counts frames delivered and buffers held together, so a returned buffer frees
// its place while a delivered one uses it up for good.
TEST_F(data_stream_module, the_stream_takes_no_more_than_the_frames_asked_for)
{
    open_stream();
    register_event();
    // Six buffers for three frames, so that the limit and not an empty pool is what ends the
    // taking.
    const auto buffers = announce(6);
    for (BUFFER_HANDLE buffer : buffers)
        ASSERT_EQ(stream->QueueBuffer(buffer).code, 0);
    ASSERT_EQ(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, 3).code, 0);
    EXPECT_EQ(stream->held_count(), 3u);
    ASSERT_TRUE(stream->return_one()) << "a frame that was not filled does not count";
    EXPECT_EQ(stream->held_count(), 2u);
    ASSERT_EQ(stream->FlushQueue(ACQ_QUEUE_UNQUEUED_TO_INPUT).code, 0); // asks the hook to take again
    EXPECT_EQ(stream->held_count(), 3u);
    // Runs until nothing is held. Each fill uses up one of the three frames, so no new buffer is
    // taken in between.
    while (stream->fill_one()) {
    }
    for (int n = 0; n < 3; ++n) {
        BUFFER_HANDLE delivered = next_buffer();
        ASSERT_NE(delivered, nullptr);
        // Queueing gives the stream another chance to take a buffer, which the finished count has
        // to prevent.
        ASSERT_EQ(stream->QueueBuffer(delivered).code, 0);
    }
    EXPECT_EQ(stream->held_count(), 0u) << "three frames delivered: nothing more is taken";
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_DELIVERED), 3u);
    // The pool is full at this point, so null comes from the frame limit. The argument asks for
    // underruns to be counted, and yet the counter stays at 0.
    EXPECT_EQ(stream->take_input_buffer(true), nullptr);
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_UNDERRUN), 0u) << "a complete acquisition is no underrun";
    EXPECT_EQ(stream->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT).code, 0);
}

// The argument tells whether finding no buffer counts as an underrun. Both calls return null, and
// only the second raises the counter.
TEST_F(data_stream_module, an_empty_pool_counts_an_underrun_when_asked)
{
    open_stream();
    EXPECT_EQ(stream->take_input_buffer(false), nullptr);
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_UNDERRUN), 0u);
    EXPECT_EQ(stream->take_input_buffer(true), nullptr);
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_UNDERRUN), 1u);
}

// At the close one buffer waits for delivery and four are being filled, so the close has to clear
// up in several places at once.
TEST_F(data_stream_module, close_stops_and_releases_every_buffer)
{
    open_stream();
    register_event();
    const auto buffers = announce(5);
    for (BUFFER_HANDLE buffer : buffers)
        ASSERT_EQ(stream->QueueBuffer(buffer).code, 0);
    ASSERT_EQ(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE).code, 0);
    ASSERT_TRUE(stream->fill_one());
    // Taken right before the close, so the checks below compare differences and don't depend on
    // what else is alive.
    const size_t tracked = ObjectTrackerCount();
    auto parent = lookup_device(device);
    ASSERT_TRUE(parent.has_value());
    // The close goes through the parent device, which gives up its own reference. The test's
    // reference keeps the stream alive so that its counters can still be read.
    ASSERT_EQ((*parent)->CloseDataStream(*stream).code, GC_ERR_SUCCESS);
    EXPECT_EQ(stream->stops, 1);
    EXPECT_EQ(stream->closes, 1);
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_ANNOUNCED), 0u);
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_AWAIT_DELIVERY), 0u);
    EXPECT_EQ(ObjectTrackerCount(), tracked - 5) << "the five buffers are gone";
    stream.reset(); // the device let go of it: the stream goes and closes its event
    // The five buffers and the stream itself. The event object isn't among them, because the test
    // still holds it.
    EXPECT_EQ(ObjectTrackerCount(), tracked - 6);
    size_t size = 16;
    std::array<uint8_t, 16> record{};
    // With a wait time of 0 an open event without data would report a timeout. The abort shows
    // that the event knows its stream is gone.
    const Error closed = event->GetData(record.data(), &size, 0);
    EXPECT_EQ(closed.code, GC_ERR_ABORT);
    EXPECT_EQ(closed.message, "Event closed by parent.");
}

// Close and start run on two threads here. The close must neither free buffers that the start is
// just handing out nor leave the acquisition running.
TEST_F(data_stream_module, a_close_waits_for_a_start_under_way_and_stops_what_it_started)
{
    open_stream();
    for (BUFFER_HANDLE buffer : announce(5))
        ASSERT_EQ(stream->QueueBuffer(buffer).code, 0);
    // The start hook holds the stream's locks until the close has had time
    // to reach them; the streaming layer takes the five buffers in that hook.
    std::latch in_start(1);
    // Two latches fix the order: the first tells that the start is inside its hook, the second
    // lets it go on.
    std::latch go_on(1);
    stream->during_start = [&] {
        in_start.count_down();
        go_on.wait();
    };
    std::jthread starter([&] { EXPECT_EQ(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE).code, 0); });
    // The closing thread is created only after this, so the close can't get in before the start.
    in_start.wait();
    std::jthread closer([&] { stream->Close(); });
    // Gives the close time to reach the locks. Should it come later on a slow machine, it finds a
    // finished start and the same results hold, so the pause can't cause a false failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    go_on.count_down();
    // Both threads have ended before the checks, so the counters are read without a race.
    starter.join();
    closer.join();

    EXPECT_EQ(stream->stops, 1) << "the close stopped the acquisition that the start began";
    EXPECT_EQ(stream->held_count(), 0u) << "the streaming layer holds none of the freed buffers";
    EXPECT_FALSE(stream->is_acquisition_running());
    EXPECT_EQ(stream_value(STREAM_INFO_NUM_ANNOUNCED), 0u);
}

// The handle has to disappear with the stream even when the device's base part never gets to close
// it.
TEST_F(data_stream_module, a_stream_the_device_does_not_hold_takes_its_handle_along)
{
    open_stream();
    const size_t handles = HandleMapCount();
    std::weak_ptr<test_stream> watched = stream;
    // The device's own member is the stream's last owner: it goes before the
    // device's base part could look for open streams.
    stream.reset();
    ASSERT_EQ(DevClose(device), GC_ERR_SUCCESS);
    // The weak pointer doesn't keep the stream alive. That it has expired shows that nobody else
    // held a reference.
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(HandleMapCount(), handles - 2) << "the device's and the stream's handles are gone";
}

} // namespace

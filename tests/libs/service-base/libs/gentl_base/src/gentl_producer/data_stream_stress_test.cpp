// A consumer loop, a delivery thread and a thread that flushes, stops,
// restarts and revokes, all on one stream for a bounded number of short
// rounds. Between rounds every buffer must be in exactly the place its status
// names and the counters must add up; the sanitizer builds watch the races.
#include "data_stream_test_fixture.h"

#include <array>
#include <chrono>
#include <random>
#include <thread>

namespace {

using namespace GenTL;
using namespace GenTL::Producer;

// Three loops share one stream: fill() moves buffers towards delivery, consume() takes them from
// the new-buffer event and queues them again, and disturb() pulls them out of that cycle or breaks
// it. The loops check little themselves. The test joins all three and only then compares statuses
// with counters, because those reads are separate calls and agree only while nothing moves. The
// stream and its acquisition state carry over from one round to the next.
class data_stream_stress : public gentl_test::data_stream_fixture {
protected:
    // Counts up from index 0 and takes the first failing GetBufferID as the end of the list. Call
    // it only with the threads joined, since the list may change between two calls.
    std::vector<BUFFER_HANDLE> announced_buffers()
    {
        std::vector<BUFFER_HANDLE> buffers;
        BUFFER_HANDLE buffer = nullptr;
        for (uint32_t index = 0; stream->GetBufferID(index, &buffer).succeeded(); ++index)
            buffers.push_back(buffer);
        return buffers;
    }

    // The 5 ms limit on each wait lets the loop see a stop request even when nothing is being
    // delivered.
    void consume(std::stop_token stop)
    {
        while (!stop.stop_requested()) {
            if (BUFFER_HANDLE buffer = next_buffer(5)) {
                ++received;
                // Refused when a revoke or a flush got there first: both are fine.
                (void)stream->QueueBuffer(buffer);
            }
        }
    }

    // The seed is fixed, so the sequence of choices repeats from round to round, while the
    // interleaving of the threads does not. About one pass in eight hands a buffer back instead of
    // filling it.
    void fill(std::stop_token stop)
    {
        std::minstd_rand random(7);
        while (!stop.stop_requested()) {
            const bool done = random() % 8 == 0 ? stream->return_one() : stream->fill_one();
            if (!done)
                std::this_thread::yield();
        }
    }

    // Of the four cases, 0 flushes, 1 stops and restarts, and both 2 and 3 revoke, so about half
    // of the passes replace a buffer.
    void disturb(std::stop_token stop)
    {
        std::minstd_rand random(11);
        while (!stop.stop_requested()) {
            switch (random() % 4) {
            // The remainder runs from 0 to 4, and 4 is ACQ_QUEUE_ALL_DISCARD, the last queue type.
            case 0: (void)stream->FlushQueue(static_cast<ACQ_QUEUE_TYPE>(random() % 5)); break;
            case 1:
                (void)stream->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT);
                (void)stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE);
                break;
            default: {
                BUFFER_HANDLE buffer = nullptr;
                // Index 0 to 7 fits the eight announced buffers. A replacement is announced only
                // after a successful revoke and by the same thread, so the number is back at eight
                // before the next pass.
                if (stream->GetBufferID(static_cast<uint32_t>(random() % 8), &buffer).succeeded() &&
                    stream->RevokeBuffer(buffer, nullptr, nullptr).succeeded()) {
                    BUFFER_HANDLE replacement = nullptr;
                    EXPECT_EQ(stream->AllocAndAnnouceBuffer(gentl_test::test_stream::payload_size, nullptr,
                                                            &replacement)
                                  .code,
                              0);
                    (void)stream->QueueBuffer(replacement);
                }
                break;
            }
            }
            // The pause gives the other two threads time to move buffers between disturbances.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    // Sums deliveries over all rounds, including buffers whose requeueing was refused.
    std::atomic<uint64_t> received{0};
};

TEST_F(data_stream_stress, every_buffer_stays_in_one_place_under_concurrent_operations)
{
    open_stream();
    // Has to come before the consumer starts, because next_buffer() uses the event without
    // checking it.
    register_event();
    for (BUFFER_HANDLE buffer : announce(8))
        ASSERT_EQ(stream->QueueBuffer(buffer).code, 0);
    ASSERT_EQ(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE).code, 0);

    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        {
            // Leaving the block destroys the threads in reverse order, each with a stop request
            // and a join: disturber, filler, consumer. A revoke in progress therefore still gets
            // its replacement before the buffers are counted.
            std::jthread consumer([this](std::stop_token stop) { consume(stop); });
            std::jthread filler([this](std::stop_token stop) { fill(stop); });
            std::jthread disturber([this](std::stop_token stop) { disturb(stop); });
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        } // stopped and joined

        const auto buffers = announced_buffers();
        ASSERT_EQ(buffers.size(), 8u) << "every revoke was replaced";
        std::array<size_t, 4> by_status{};
        for (BUFFER_HANDLE buffer : buffers) {
            const int32_t status = status_of(buffer);
            // Also guards the array index below, which has room for statuses 0 to 3 only.
            ASSERT_TRUE(status >= 0 && status <= 3) << status;
            ++by_status[static_cast<size_t>(status)];
        }
        EXPECT_EQ(by_status[Buffer::input], stream_value(STREAM_INFO_NUM_QUEUED));
        EXPECT_EQ(by_status[Buffer::being_filled], stream->held_count());
        EXPECT_EQ(by_status[Buffer::output], stream_value(STREAM_INFO_NUM_AWAIT_DELIVERY));
        EXPECT_EQ(stream_value(STREAM_INFO_NUM_STARTED),
                  stream->filled.load() + stream->returned.load() + stream->held_count())
            << "every buffer taken was filled, handed back or is still held";
        GenTL::INFO_DATATYPE type = 0;
        std::array<uint64_t, 3> counts{};
        size_t size = sizeof counts;
        ASSERT_EQ(stream->GetInfo(STREAM_INFO_VLM_NUM_ANNOUNCED_QUEUED_AWAITDELIVERY, &type, counts.data(), &size).code,
                  0);
        EXPECT_EQ(counts[0], 8u);
        // This count includes buffers being filled, which STREAM_INFO_NUM_QUEUED leaves out. With
        // 3 input, 2 being filled and 3 output, the single query gives 3 and this array holds 8,
        // 5, 3.
        EXPECT_EQ(counts[1], by_status[Buffer::input] + by_status[Buffer::being_filled]);
        EXPECT_EQ(counts[2], by_status[Buffer::output]);
    }
    // Without any delivery the checks above could pass on an idle stream.
    EXPECT_GT(received.load(), 0u);
    // The last disturbance may have left the acquisition stopped.
    if (stream->is_acquisition_running()) {
        EXPECT_EQ(stream->StopAcquisition(ACQ_STOP_FLAGS_KILL).code, 0);
    }
}

} // namespace

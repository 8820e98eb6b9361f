// The bulk queue's bookkeeping, with completions driven by hand: libusb is
// replaced by recording submit and cancel functions, and the test plays the
// event thread by calling finish_transfer.
#include "libusb_wrapper/bulk_queue.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "gds_helper/log/log.h"
#include "gds_helper/log_capture.h"
#include "gds_helper/logging_fixture.h"
#include "libusb_wrapper/device.h"

namespace {

// What the fake USB stack saw. Plain functions cannot capture, hence static.
struct fake_stack {
    // Guards both lists, since a queue may be stopping on another thread while the test polls the
    // counts. Tests also read the lists directly, but only after the expected number of cancels
    // has been seen or when no other thread is using the queue.
    std::mutex mutex;
    std::vector<libusb_transfer*> submitted;
    std::vector<libusb_transfer*> cancelled;
    int fail_submit_at = -1; // index of the submission that fails, -1 for none
    int cancel_result = 0;

    static fake_stack& get()
    {
        static fake_stack stack;
        return stack;
    }
    static int submit(libusb_transfer* transfer)
    {
        auto& self = get();
        std::lock_guard lock(self.mutex);
        // The index counts accepted submissions: with 1, the first call sees size 0 and passes,
        // the second sees size 1 and fails. A refused transfer is not recorded, so the size stays
        // at 1, and without the reset to -1 each later submission would fail too.
        if (static_cast<int>(self.submitted.size()) == self.fail_submit_at) {
            self.fail_submit_at = -1;
            return LIBUSB_ERROR_NO_MEM;
        }
        self.submitted.push_back(transfer);
        return 0;
    }
    static int cancel(libusb_transfer* transfer)
    {
        auto& self = get();
        std::lock_guard lock(self.mutex);
        // Recorded even when cancel_result is an error, so the count means cancel attempts and a
        // test can wait for a cancel that fails.
        self.cancelled.push_back(transfer);
        return self.cancel_result;
    }
    std::size_t submit_count()
    {
        std::lock_guard lock(mutex);
        return submitted.size();
    }
    std::size_t cancel_count()
    {
        std::lock_guard lock(mutex);
        return cancelled.size();
    }
};

constexpr libusb_wrapper::bulk_queue::transfer_ops fake_ops{&fake_stack::submit, &fake_stack::cancel};
constexpr std::uint8_t endpoint = 0x82;

class bulk_queue_bookkeeping : public ::testing::Test {
protected:
    static void SetUpTestSuite() { logging = set_up_quiet_logging(gds_helper::log::level::warn); }
    static void TearDownTestSuite() { logging.reset(); }
    static inline std::shared_ptr<gds_helper::log::log_control> logging;

    void SetUp() override
    {
        // The fake outlives each test, so leftovers would hold pointers to an earlier queue's
        // transfers and shift the indexes that fail_submit_at and the counts rely on.
        auto& stack = fake_stack::get();
        stack.submitted.clear();
        stack.cancelled.clear();
        stack.fail_submit_at = -1;
        stack.cancel_result = 0;
    }

    // Transfers a test leaves in flight are cancelled and finished here, so
    // that the queue's destructor does not wait for them.
    void TearDown() override
    {
        // Entries from a stop within the test are already finished. Keeping them would make
        // finish_cancelled complete them a second time and let the wait for new cancels end too
        // early.
        fake_stack::get().cancelled.clear();
        const std::size_t pending = queue.in_flight_count();
        if (pending == 0)
            return;
        // Declared before the thread that writes it, so the thread is joined before the flag is
        // destroyed.
        std::atomic<bool> returned{false};
        auto stopper = stop_in_background(returned, pending);
        finish_cancelled();
    }

    // Plays libusb: the transfer ends with status and, when completed, data.
    void complete(libusb_transfer* transfer, libusb_transfer_status status, std::vector<std::uint8_t> data = {})
    {
        // Data must fit the transfer's length, because actual_length is set to its full size.
        transfer->status = status;
        if (!data.empty())
            std::memcpy(transfer->buffer, data.data(), std::min<std::size_t>(data.size(), transfer->length));
        transfer->actual_length = static_cast<int>(data.size());
        // The queue's handling, including the data callback and any resubmission, runs on the
        // calling thread, so a test can check the results as soon as this returns.
        queue.finish_transfer(transfer);
    }

    // Every cancelled transfer ends cancelled, as libusb would report it.
    void finish_cancelled()
    {
        // Walks the live list without the lock, so the expected cancels must have been recorded
        // first; another cancel arriving during the loop could invalidate the iteration.
        for (auto* transfer : fake_stack::get().cancelled)
            complete(transfer, LIBUSB_TRANSFER_CANCELLED);
    }

    // Runs stop on its own thread and waits for it to have cancelled.
    std::jthread stop_in_background(std::atomic<bool>& returned, std::size_t expected_cancels)
    {
        // The caller must finish the cancelled transfers before the returned thread goes out of
        // scope, because its destructor joins and stop waits for those completions.
        std::jthread stopper([this, &returned] {
            queue.stop();
            returned = true;
        });
        // The count runs from the last time the list was cleared, not from this call. There is no
        // time limit: if stop cancels fewer transfers than expected, the test hangs here.
        while (fake_stack::get().cancel_count() < expected_cancels)
            std::this_thread::yield();
        return stopper;
    }

    libusb_wrapper::device no_handle;
    std::vector<std::vector<std::uint8_t>> received;
    // The callback throws instead of taking the next this many packets.
    int refusals_left = 0;
    // Declared last so that it is destroyed first: the callback uses received and refusals_left,
    // which must still exist while the queue shuts down.
    libusb_wrapper::bulk_queue queue{no_handle, endpoint,
                                     [this](std::span<const std::uint8_t> data) {
                                         if (refusals_left > 0) {
                                             --refusals_left;
                                             throw std::runtime_error("packet refused");
                                         }
                                         received.emplace_back(data.begin(), data.end());
                                     },
                                     fake_ops};
};

TEST_F(bulk_queue_bookkeeping, stop_of_a_queue_never_configured_returns_at_once)
{
    // Runs on the test's own thread, so waiting for a completion here would hang, as nothing would
    // deliver one.
    queue.stop();
    EXPECT_EQ(fake_stack::get().cancel_count(), 0u);
}

TEST_F(bulk_queue_bookkeeping, configure_submits_every_transfer_on_the_endpoint)
{
    ASSERT_FALSE(queue.configure(3, 64));
    const auto& submitted = fake_stack::get().submitted;
    ASSERT_EQ(submitted.size(), 3u);
    for (auto* transfer : submitted) {
        EXPECT_EQ(transfer->endpoint, endpoint);
        EXPECT_EQ(transfer->type, LIBUSB_TRANSFER_TYPE_BULK);
        EXPECT_EQ(transfer->length, 64);
        // In libusb a timeout of 0 means unlimited, so an idle endpoint does not end the transfer.
        EXPECT_EQ(transfer->timeout, 0u);
    }
    EXPECT_EQ(queue.in_flight_count(), 3u);
}

TEST_F(bulk_queue_bookkeeping, completed_data_reaches_the_callback_and_the_transfer_goes_again)
{
    ASSERT_FALSE(queue.configure(2, 16));
    auto* first = fake_stack::get().submitted[0];
    complete(first, LIBUSB_TRANSFER_COMPLETED, {1, 2, 3});
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], (std::vector<std::uint8_t>{1, 2, 3}));
    // Two submissions from configure plus one resubmission make three.
    EXPECT_EQ(fake_stack::get().submit_count(), 3u);
    EXPECT_EQ(fake_stack::get().submitted.back(), first);
    EXPECT_EQ(queue.in_flight_count(), 2u);
}

TEST_F(bulk_queue_bookkeeping, a_throwing_callback_is_logged_and_the_transfer_goes_again)
{
    log_capture capture;
    ASSERT_FALSE(queue.configure(2, 16));
    auto* first = fake_stack::get().submitted[0];
    // Only the next packet is refused. It is dropped, not delivered later, which is why received
    // ends up holding just the second one.
    refusals_left = 1;
    complete(first, LIBUSB_TRANSFER_COMPLETED, {1});
    EXPECT_EQ(capture.text(),
              "error|Completion callback of a bulk transfer failed with an exception: packet refused\n");
    EXPECT_EQ(fake_stack::get().submitted.back(), first);
    EXPECT_EQ(queue.in_flight_count(), 2u);
    // The next packet on the same transfer is delivered as usual.
    complete(first, LIBUSB_TRANSFER_COMPLETED, {2});
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], (std::vector<std::uint8_t>{2}));
}

TEST_F(bulk_queue_bookkeeping, failed_transfers_give_no_data_and_are_submitted_again)
{
    log_capture capture;
    ASSERT_FALSE(queue.configure(1, 16));
    auto* transfer = fake_stack::get().submitted[0];
    for (const auto status : {LIBUSB_TRANSFER_ERROR, LIBUSB_TRANSFER_TIMED_OUT, LIBUSB_TRANSFER_STALL,
                              LIBUSB_TRANSFER_OVERFLOW}) {
        // The byte is placed in the buffer and actual_length is 1, so an empty received shows that
        // the status, not a zero length, keeps the data from the callback.
        complete(transfer, status, {9});
    }
    EXPECT_TRUE(received.empty());
    // One submission from configure and one after each of the four failures.
    EXPECT_EQ(fake_stack::get().submit_count(), 5u);
    EXPECT_EQ(queue.in_flight_count(), 1u);
    // Stalls are traced only; the others warn with libusb's status number.
    const std::string name = fmt::format("{}", fmt::ptr(transfer));
    EXPECT_EQ(capture.text(), "warning|libusb transfer " + name + " finished with: 1\n" +
                                  "warning|libusb transfer " + name + " finished with: 2\n" +
                                  "warning|libusb transfer " + name + " finished with: 6\n");
}

TEST_F(bulk_queue_bookkeeping, with_three_in_flight_stop_returns_only_after_three_completions)
{
    ASSERT_FALSE(queue.configure(3, 16));
    std::atomic<bool> returned{false};
    auto stopper = stop_in_background(returned, 3);
    auto& cancelled = fake_stack::get().cancelled;
    complete(cancelled[0], LIBUSB_TRANSFER_CANCELLED);
    complete(cancelled[1], LIBUSB_TRANSFER_CANCELLED);
    // Gives a stop that wrongly returns after two completions time to set the flag. A slow machine
    // cannot make a correct queue fail here.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(returned.load());
    complete(cancelled[2], LIBUSB_TRANSFER_CANCELLED);
    stopper.join();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(queue.in_flight_count(), 0u);
    // Still the three from configure: a cancelled transfer is not submitted again.
    EXPECT_EQ(fake_stack::get().submit_count(), 3u);
}

TEST_F(bulk_queue_bookkeeping, data_completed_while_stopping_is_delivered_and_counted)
{
    ASSERT_FALSE(queue.configure(2, 16));
    std::atomic<bool> returned{false};
    auto stopper = stop_in_background(returned, 2);
    auto& cancelled = fake_stack::get().cancelled;
    // A transfer can complete with data even though its cancel was requested. The packet must
    // reach the callback, but the transfer must not go out again, so the submit count stays at 2.
    complete(cancelled[0], LIBUSB_TRANSFER_COMPLETED, {7, 7});
    complete(cancelled[1], LIBUSB_TRANSFER_CANCELLED);
    stopper.join();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], (std::vector<std::uint8_t>{7, 7}));
    EXPECT_EQ(fake_stack::get().submit_count(), 2u);
}

TEST_F(bulk_queue_bookkeeping, a_failed_cancel_still_waits_for_that_transfer)
{
    log_capture capture;
    fake_stack::get().cancel_result = LIBUSB_ERROR_NOT_FOUND;
    ASSERT_FALSE(queue.configure(1, 16));
    std::atomic<bool> returned{false};
    auto stopper = stop_in_background(returned, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(returned.load());
    finish_cancelled();
    stopper.join();
    EXPECT_TRUE(returned.load());
    // After the wait the halt is cleared; this device has no handle, so that fails too.
    const std::string name = fmt::format("{}", fmt::ptr(fake_stack::get().submitted[0]));
    // The -5 is LIBUSB_ERROR_NOT_FOUND, and 130 is endpoint 0x82 in decimal. The text is read
    // after the join because the second message is logged only once the wait is over.
    EXPECT_EQ(capture.text(), "warning|Failed to cancel transfer " + name + ", due to: -5\n" +
                                  "error|Failed to clear_halt on endpoint 130 due to: \"No such device\" (generic,19)\n");
}

TEST_F(bulk_queue_bookkeeping, after_the_device_left_nothing_is_submitted_again)
{
    ASSERT_FALSE(queue.configure(3, 16));
    const auto submitted = fake_stack::get().submitted;
    complete(submitted[0], LIBUSB_TRANSFER_NO_DEVICE);
    // Data arriving after the loss is still delivered, but neither transfer is resubmitted: three
    // in flight less two finished leaves one.
    complete(submitted[1], LIBUSB_TRANSFER_COMPLETED, {5});
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(fake_stack::get().submit_count(), 3u);
    EXPECT_EQ(queue.in_flight_count(), 1u);

    // The one left in flight is still cancelled and waited for.
    std::atomic<bool> returned{false};
    auto stopper = stop_in_background(returned, 1);
    EXPECT_EQ(fake_stack::get().cancelled.front(), submitted[2]);
    finish_cancelled();
    stopper.join();
    EXPECT_EQ(queue.in_flight_count(), 0u);
}

TEST_F(bulk_queue_bookkeeping, a_new_configure_clears_the_device_gone_state)
{
    ASSERT_FALSE(queue.configure(1, 16));
    complete(fake_stack::get().submitted[0], LIBUSB_TRANSFER_NO_DEVICE);
    // Can run on the test's thread because the lost transfer already left the queue with nothing
    // in flight to wait for.
    ASSERT_FALSE(queue.configure(1, 16));
    auto* fresh = fake_stack::get().submitted.back();
    complete(fresh, LIBUSB_TRANSFER_COMPLETED, {1});
    EXPECT_EQ(fake_stack::get().submitted.back(), fresh);
    // This count proves the resubmission: one from each configure and one after the completion.
    // Had the device-gone state remained, it would be 2, while the check on the last entry would
    // still pass.
    EXPECT_EQ(fake_stack::get().submit_count(), 3u);
}

TEST_F(bulk_queue_bookkeeping, a_submission_failure_in_configure_is_returned_and_earlier_ones_stay)
{
    // The second submission fails and the fake would accept a third, so one transfer in flight
    // shows that configure gives up at the first failure.
    fake_stack::get().fail_submit_at = 1;
    const std::error_code error = queue.configure(3, 16);
    EXPECT_EQ(error, std::errc::not_enough_memory);
    EXPECT_EQ(queue.in_flight_count(), 1u);
}

TEST_F(bulk_queue_bookkeeping, a_failed_resubmission_shrinks_the_queue)
{
    ASSERT_FALSE(queue.configure(2, 16));
    // Configure takes indexes 0 and 1, so index 2 is the resubmission. The packet is delivered all
    // the same, and only the transfer drops out.
    fake_stack::get().fail_submit_at = 2;
    complete(fake_stack::get().submitted[0], LIBUSB_TRANSFER_COMPLETED, {1});
    EXPECT_EQ(received.size(), 1u);
    EXPECT_EQ(queue.in_flight_count(), 1u);
}

TEST_F(bulk_queue_bookkeeping, configure_on_a_running_queue_stops_it_first)
{
    ASSERT_FALSE(queue.configure(2, 16));
    // Needs its own thread, because configure blocks until the two old transfers have finished,
    // and this thread has to finish them.
    std::jthread reconfigure([this] { EXPECT_FALSE(queue.configure(1, 32)); });
    while (fake_stack::get().cancel_count() < 2)
        std::this_thread::yield();
    finish_cancelled();
    reconfigure.join();
    // Two old submissions and one new; the cancelled transfers do not go out again.
    EXPECT_EQ(fake_stack::get().submit_count(), 3u);
    EXPECT_EQ(fake_stack::get().submitted.back()->length, 32);
    EXPECT_EQ(queue.in_flight_count(), 1u);
}

TEST_F(bulk_queue_bookkeeping, a_transfer_of_another_queue_is_ignored)
{
    ASSERT_FALSE(queue.configure(1, 16));
    libusb_transfer stranger{};
    std::uint8_t byte = 0;
    // The transfer needs real memory behind it, as complete copies the byte into its buffer before
    // the queue sees it.
    stranger.buffer = &byte;
    stranger.length = 1;
    complete(&stranger, LIBUSB_TRANSFER_COMPLETED, {1});
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(queue.in_flight_count(), 1u);
}

TEST_F(bulk_queue_bookkeeping, sizes_beyond_libusbs_length_are_refused)
{
    // The length field of a libusb transfer is an int, and 2^32 cut to 32 bits would become 0. The
    // size must be rejected before anything is submitted.
    EXPECT_EQ(queue.configure(1, std::size_t{1} << 32), std::errc::invalid_argument);
    EXPECT_EQ(fake_stack::get().submit_count(), 0u);
}

} // namespace

// The stream transfer queue over the real libusb against an emulated camera
// (its event endpoint serves as a bulk IN endpoint that the test fills at
// will): transfers read into the caller's buffers, finished entries are
// reused and cancelled ones freed, cancel waits for every transfer and
// clears the halt only when something was cancelled, a stall's transfers
// drain before anything new goes out and the halt is cleared off the event
// thread while other cameras stream on, a stop waits for a completion that
// is running (for a bound: one that does not end, and a clearing that does
// not end, are left and logged), and the queue refuses work before start,
// after stop and when libusb refuses the submission.
#include "libusb_wrapper/bulk_queue_stream_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "emulated_bus.h"
#include "libusb_wrapper/context.h"
#include "usb_camera/plain_gencp.h"

namespace {

using namespace std::chrono_literals;
using libusb_wrapper::bulk_queue_stream_base;
using libusb_wrapper::transfer_status;
using usb_test::bus;
using usb_test::plugged_camera;
namespace u3v = usb_camera::u3v;

struct completion {
    void* context;
    transfer_status status;
    std::vector<std::uint8_t> data;
    const std::uint8_t* at;
};

struct completion_log {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<completion> entries;

    void add(void* context, transfer_status status, std::span<std::uint8_t> data)
    {
        std::lock_guard lock(mutex);
        entries.push_back({context, status, {data.begin(), data.end()}, data.data()});
        changed.notify_all();
    }
    bool wait_for(std::size_t count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 5s, [&] { return entries.size() >= count; });
    }
    std::vector<completion> copy()
    {
        std::lock_guard lock(mutex);
        return entries;
    }
};

class stream_queue_on_emulated_camera : public ::testing::Test {
protected:
    static void SetUpTestSuite() { bus(); }

    void SetUp() override
    {
        cam.emplace(usb_test::camera_with_serial("QUEUE-" + std::to_string(++serial_counter)));
        ASSERT_NO_FATAL_FAILURE(usb_test::open_with_control(*cam, ctx, dev, control));
        const auto event = usb_test::find_interface(dev, 1);
        ASSERT_EQ(event.endpoint, u3v::event_endpoint);
        auto event_claim = dev.claim_interface(event.number);
        ASSERT_TRUE(event_claim.has_value());
        event_interface = std::move(*event_claim);
        ASSERT_NO_FATAL_FAILURE(enable_events(dev, **cam));
    }

    // Events on, so that the camera sends what the test queues on the endpoint.
    static void enable_events(libusb_wrapper::device& device, const usb_camera::camera& camera)
    {
        usb_camera::plain::gencp_client registers(device.native_handle());
        const std::uint64_t eirm = usb_test::eirm_address_of(camera);
        const std::uint8_t one[4] = {1, 0, 0, 0};
        const auto ack = registers.write(eirm, one);
        ASSERT_TRUE(ack && ack->status == 0);
    }

    void make_queue(bulk_queue_stream_base::transfer_ops ops = bulk_queue_stream_base::libusb_transfer_ops)
    {
        queue.emplace(
            dev, u3v::event_endpoint,
            [this](void* context, transfer_status status, std::span<std::uint8_t> data) {
                log.add(context, status, data);
                if (during_completion)
                    during_completion();
                if (refill_inside_completion) {
                    refill_inside_completion = false;
                    refill_result = queue->queue(context, buffers[1]);
                }
            },
            ops);
    }

    void send(std::size_t length, std::uint8_t fill)
    {
        (*cam)->send_event_packet(std::vector<std::uint8_t>(length, fill));
    }

    // The queue's own thread clears a halt: the camera drops what is sent before.
    bool halt_cleared(std::size_t times)
    {
        for (int i = 0; i < 2500 && (*cam)->halt_clears(u3v::event_endpoint) < times; ++i)
            std::this_thread::sleep_for(2ms);
        return (*cam)->halt_clears(u3v::event_endpoint) >= times;
    }

    // An entry goes back to the free list just after its completion function returned.
    bool free_count_becomes(std::size_t count)
    {
        for (int i = 0; i < 500 && queue->free_count() != count; ++i)
            std::this_thread::sleep_for(2ms);
        return queue->free_count() == count;
    }

    void TearDown() override
    {
        queue.reset();
        event_interface.release();
        control.release();
        dev = {};
        ctx.reset();
        cam.reset();
    }

    static inline int serial_counter = 0;
    std::optional<plugged_camera> cam;
    std::unique_ptr<libusb_wrapper::context> ctx;
    libusb_wrapper::device dev;
    libusb_wrapper::device_interface_guard control;
    libusb_wrapper::device_interface_guard event_interface;
    completion_log log;
    std::array<std::vector<std::uint8_t>, 3> buffers{std::vector<std::uint8_t>(1024), std::vector<std::uint8_t>(1024),
                                                     std::vector<std::uint8_t>(1024)};
    std::function<void()> during_completion;
    bool refill_inside_completion = false;
    std::error_code refill_result;
    std::optional<bulk_queue_stream_base> queue;
    int tag[3] = {};
};

TEST_F(stream_queue_on_emulated_camera, queue_before_start_is_refused)
{
    make_queue();
    EXPECT_EQ(queue->queue(&tag[0], buffers[0]), std::make_error_code(std::errc::invalid_argument));
    EXPECT_EQ(queue->pending_count(), 0u);
    EXPECT_EQ(queue->free_count(), 0u);
}

TEST_F(stream_queue_on_emulated_camera, transfers_read_into_the_callers_buffer_and_entries_are_reused)
{
    make_queue();
    queue->start();
    ASSERT_FALSE(queue->queue(&tag[0], buffers[0]));
    EXPECT_EQ(queue->pending_count(), 1u);
    send(100, 0x5A);
    ASSERT_TRUE(log.wait_for(1));
    const auto first = log.copy().at(0);
    EXPECT_EQ(first.context, &tag[0]);
    EXPECT_EQ(first.status, transfer_status::completed);
    EXPECT_EQ(first.data.size(), 100u);
    EXPECT_EQ(first.at, buffers[0].data());
    EXPECT_EQ(buffers[0][99], 0x5A);
    ASSERT_TRUE(free_count_becomes(1));
    EXPECT_EQ(queue->pending_count(), 0u);

    ASSERT_FALSE(queue->queue(&tag[1], buffers[1]));
    EXPECT_EQ(queue->free_count(), 0u);  // the finished entry went out again
    send(1024, 0x11);
    ASSERT_TRUE(log.wait_for(2));
    EXPECT_EQ(log.copy().at(1).context, &tag[1]);
    EXPECT_EQ(buffers[1][1023], 0x11);
}

TEST_F(stream_queue_on_emulated_camera, the_completion_function_may_queue_again)
{
    make_queue();
    queue->start();
    refill_inside_completion = true;
    ASSERT_FALSE(queue->queue(&tag[0], buffers[0]));
    send(10, 1);
    ASSERT_TRUE(log.wait_for(1));
    send(20, 2);
    ASSERT_TRUE(log.wait_for(2));
    EXPECT_FALSE(refill_result);
    const auto second = log.copy().at(1);
    EXPECT_EQ(second.data.size(), 20u);
    EXPECT_EQ(second.at, buffers[1].data());
}

TEST_F(stream_queue_on_emulated_camera, cancel_with_nothing_pending_returns_at_once_without_clearing_the_halt)
{
    make_queue();
    queue->start();
    queue->cancel_and_wait_for_pending();
    EXPECT_EQ((*cam)->halt_clears(u3v::event_endpoint), 0u);
    EXPECT_FALSE(queue->queue(&tag[0], buffers[0]));
}

TEST_F(stream_queue_on_emulated_camera, cancel_waits_for_every_transfer_frees_them_and_clears_the_halt_once)
{
    make_queue();
    queue->start();
    send(10, 1);
    ASSERT_FALSE(queue->queue(&tag[0], buffers[0]));
    ASSERT_TRUE(log.wait_for(1));
    ASSERT_TRUE(free_count_becomes(1));
    ASSERT_FALSE(queue->queue(&tag[1], buffers[1]));
    ASSERT_FALSE(queue->queue(&tag[2], buffers[2]));
    EXPECT_EQ(queue->pending_count(), 2u);

    queue->cancel_and_wait_for_pending();
    const auto entries = log.copy();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].status, transfer_status::cancelled);
    EXPECT_EQ(entries[2].status, transfer_status::cancelled);
    EXPECT_EQ(queue->pending_count(), 0u);
    EXPECT_EQ(queue->free_count(), 0u);  // cancelled entries are freed, not kept
    EXPECT_EQ((*cam)->halt_clears(u3v::event_endpoint), 1u);

    // Cancelling is over: queueing works again.
    ASSERT_FALSE(queue->queue(&tag[0], buffers[0]));
    send(5, 9);
    ASSERT_TRUE(log.wait_for(4));
    EXPECT_EQ(log.copy().at(3).status, transfer_status::completed);
}

// A refill from the completion of a stalled transfer would go to the halted
// endpoint and fail at once, again and again: it is refused while other
// stalled transfers are still coming back; the one after the last of them is
// held until the queue's thread has cleared the halt, then sent.
TEST_F(stream_queue_on_emulated_camera, a_stall_refuses_refills_until_its_last_transfer_is_back_which_clears_the_halt)
{
    // Shared with the completion function, which may outlive a failed assertion here.
    struct refill_results {
        std::mutex mutex;
        std::vector<std::error_code> codes;
    };
    auto refills = std::make_shared<refill_results>();
    make_queue();
    during_completion = [this, refills] {
        std::lock_guard lock(refills->mutex);
        if (refills->codes.size() < 2)
            refills->codes.push_back(queue->queue(&tag[2], buffers[2]));
    };
    queue->start();
    ASSERT_FALSE(queue->queue(&tag[0], buffers[0]));
    ASSERT_FALSE(queue->queue(&tag[1], buffers[1]));
    (*cam)->stall_endpoint(u3v::event_endpoint);
    ASSERT_TRUE(log.wait_for(2));
    // The second completion refills after it was logged: the camera sends
    // nothing on a halted endpoint, so wait for the refill first.
    const auto refilled = [&] {
        std::lock_guard lock(refills->mutex);
        return refills->codes.size() == 2;
    };
    for (int i = 0; i < 2500 && !refilled(); ++i)
        std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(halt_cleared(1));
    send(10, 3);
    const bool third_back = log.wait_for(3);
    const auto entries = log.copy();
    std::lock_guard lock(refills->mutex);
    ASSERT_EQ(refills->codes.size(), 2u);
    EXPECT_EQ(refills->codes[0], std::make_error_code(std::errc::resource_unavailable_try_again));
    EXPECT_FALSE(refills->codes[1]) << refills->codes[1].message();
    EXPECT_EQ((*cam)->halt_clears(u3v::event_endpoint), 1u);
    ASSERT_TRUE(third_back);
    EXPECT_EQ(entries[0].status, transfer_status::stall);
    EXPECT_EQ(entries[1].status, transfer_status::stall);
    EXPECT_EQ(entries[2].status, transfer_status::completed);
    EXPECT_EQ(entries[2].context, &tag[2]);
    EXPECT_EQ(entries[2].at, buffers[2].data());
}

// A camera may take its time over the CLEAR_FEATURE of a halt: the hook below
// holds it until the test lets it go, and notes the thread it came on.
struct slow_clear {
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    static inline bool let_go = false;
    static inline std::optional<std::thread::id> thread;

    static int clear(libusb_device_handle* handle, unsigned char endpoint)
    {
        {
            std::unique_lock lock(mutex);
            thread = std::this_thread::get_id();
            changed.notify_all();
            changed.wait_for(lock, 30s, [] { return let_go; });
        }
        return libusb_clear_halt(handle, endpoint);
    }
    static bool wait_started()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [] { return thread.has_value(); });
    }
    static void release()
    {
        std::lock_guard lock(mutex);
        let_go = true;
        changed.notify_all();
    }
};

// One camera's halt is cleared off the event thread: while its clearing
// waits, another camera's completions on the same context keep coming, and
// the halted camera's next transfer goes out once the halt is cleared.
TEST_F(stream_queue_on_emulated_camera, a_halt_is_cleared_off_the_event_thread_while_another_camera_streams_on)
{
    plugged_camera other_cam(usb_test::camera_with_serial("QUEUE-OTHER-" + std::to_string(++serial_counter)));
    auto opened = ctx->open_device_by_serial(other_cam->options().vendor_id, other_cam->options().product_id,
                                             other_cam->options().serial_number);
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    libusb_wrapper::device other = std::move(*opened);
    auto other_control = other.claim_interface(0);
    ASSERT_TRUE(other_control.has_value());
    auto other_event = other.claim_interface(usb_test::find_interface(other, 1).number);
    ASSERT_TRUE(other_event.has_value());
    ASSERT_NO_FATAL_FAILURE(enable_events(other, *other_cam));
    completion_log other_log;
    std::array<std::vector<std::uint8_t>, 3> other_buffers{std::vector<std::uint8_t>(64), std::vector<std::uint8_t>(64),
                                                           std::vector<std::uint8_t>(64)};
    bulk_queue_stream_base other_queue(other, u3v::event_endpoint,
                                       [&](void* context, transfer_status status, std::span<std::uint8_t> data) {
                                           other_log.add(context, status, data);
                                       });
    other_queue.start();

    auto ops = bulk_queue_stream_base::libusb_transfer_ops;
    ops.clear_halt = &slow_clear::clear;
    make_queue(ops);
    std::atomic<std::thread::id> event_thread{};
    during_completion = [&] { event_thread = std::this_thread::get_id(); };
    queue->start();
    ASSERT_FALSE(queue->queue(&tag[0], buffers[0]));
    (*cam)->stall_endpoint(u3v::event_endpoint);
    ASSERT_TRUE(log.wait_for(1));
    EXPECT_EQ(log.copy().at(0).status, transfer_status::stall);
    ASSERT_TRUE(free_count_becomes(1));
    // Held until the halt is cleared; the clearing starts and waits.
    ASSERT_FALSE(queue->queue(&tag[1], buffers[1]));
    EXPECT_EQ(queue->pending_count(), 1u);
    ASSERT_TRUE(slow_clear::wait_started());

    for (std::size_t i = 0; i < other_buffers.size(); ++i) {
        ASSERT_FALSE(other_queue.queue(&tag[2], other_buffers[i]));
        other_cam->send_event_packet(std::vector<std::uint8_t>(8, static_cast<std::uint8_t>(i)));
        ASSERT_TRUE(other_log.wait_for(i + 1)) << "completion " << i << " of the other camera while the halt clears";
    }
    slow_clear::release();

    ASSERT_TRUE(halt_cleared(1));
    send(10, 7);
    ASSERT_TRUE(log.wait_for(2));
    const auto entries = log.copy();
    EXPECT_EQ(entries[1].status, transfer_status::completed);
    EXPECT_EQ(entries[1].context, &tag[1]);
    EXPECT_EQ(entries[1].data, std::vector<std::uint8_t>(10, 7));
    EXPECT_EQ((*cam)->halt_clears(u3v::event_endpoint), 1u);
    std::lock_guard lock(slow_clear::mutex);
    ASSERT_TRUE(slow_clear::thread.has_value());
    EXPECT_NE(*slow_clear::thread, event_thread.load()) << "the halt was cleared on the event thread";
    EXPECT_NE(*slow_clear::thread, std::this_thread::get_id()) << "cleared by the queue's own thread";
}

// A transfer held for the halt's clearing and then cancelled comes back
// cancelled (from the canceller, or sent and cancelled once the halt is clear).
TEST_F(stream_queue_on_emulated_camera, a_held_transfer_cancelled_comes_back_cancelled)
{
    make_queue();
    queue->start();
    ASSERT_FALSE(queue->queue(&tag[0], buffers[0]));
    (*cam)->stall_endpoint(u3v::event_endpoint);
    ASSERT_TRUE(log.wait_for(1));
    ASSERT_FALSE(queue->queue(&tag[1], buffers[1]));
    queue->cancel_and_wait_for_pending();
    ASSERT_TRUE(log.wait_for(2));
    const auto entries = log.copy();
    EXPECT_EQ(entries[1].context, &tag[1]);
    EXPECT_EQ(entries[1].status, transfer_status::cancelled);
    EXPECT_EQ(queue->pending_count(), 0u);
}

TEST_F(stream_queue_on_emulated_camera, after_stop_nothing_is_kept_and_queue_is_refused_until_start)
{
    make_queue();
    queue->start();
    ASSERT_FALSE(queue->queue(&tag[0], buffers[0]));
    send(10, 1);
    ASSERT_TRUE(log.wait_for(1));
    ASSERT_TRUE(free_count_becomes(1));
    ASSERT_FALSE(queue->queue(&tag[1], buffers[1]));
    queue->stop();
    EXPECT_EQ(queue->pending_count(), 0u);
    EXPECT_EQ(queue->free_count(), 0u);
    EXPECT_EQ(queue->queue(&tag[2], buffers[2]), std::make_error_code(std::errc::invalid_argument));
    queue->start();
    EXPECT_FALSE(queue->queue(&tag[2], buffers[2]));
}

// A completion that is still running when stop begins holds an entry that
// stop must not free: stop returns only after it, and a refill from it
// either is refused or goes out and is cancelled by the same stop.
TEST_F(stream_queue_on_emulated_camera, stop_waits_for_a_running_completion_and_its_refill)
{
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    bool first = true;
    during_completion = [&] {
        if (!std::exchange(first, false))
            return;
        entered.set_value();
        released.wait();
    };
    refill_inside_completion = true;
    make_queue();
    queue->start();
    ASSERT_FALSE(queue->queue(&tag[0], buffers[0]));
    send(10, 1);
    ASSERT_EQ(entered.get_future().wait_for(5s), std::future_status::ready);

    std::atomic<bool> stopped{false};
    std::jthread stopper([&] {
        queue->stop();
        stopped = true;
    });
    // Nothing else is pending, so only the running completion can hold the
    // stop; however long this waits, the stop must not be back.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(stopped.load());

    release.set_value();
    stopper.join();
    const auto entries = log.copy();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0].status, transfer_status::completed);
    if (refill_result) {
        EXPECT_EQ(refill_result, std::make_error_code(std::errc::operation_canceled));
    } else {
        // The stopper had not begun yet: the refill went out and the stop cancelled it.
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[1].status, transfer_status::cancelled);
    }
    EXPECT_EQ(queue->pending_count(), 0u);
    EXPECT_EQ(queue->free_count(), 0u);
}

// A completion that does not end (here it waits for the test, as one would
// that waits for something its stopping thread holds) must not hold the
// stop past its bound: the stop logs it and goes on, the entry stays
// pending until the completion ends, and the queue's destruction waits for
// it rather than freeing what the completion still touches (a freed entry or
// lock shows under AddressSanitizer). Without the bound the stop never
// returns; the test then fails instead of hanging.
TEST_F(stream_queue_on_emulated_camera,
       a_completion_that_does_not_end_is_left_by_the_stop_and_waited_for_by_the_destructor)
{
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> first{true};
    during_completion = [&] {
        if (!first.exchange(false))
            return;
        entered.set_value();
        released.wait();
    };
    make_queue();
    queue->set_cancel_bound(200ms);
    queue->start();
    ASSERT_FALSE(queue->queue(&tag[0], buffers[0]));
    send(10, 1);
    ASSERT_EQ(entered.get_future().wait_for(5s), std::future_status::ready);

    auto stopped = std::async(std::launch::async, [this] { queue->stop(); });
    if (stopped.wait_for(20s) != std::future_status::ready) {
        release.set_value();
        stopped.wait();
        FAIL() << "the stop still waited for the completion after 20 s";
    }
    EXPECT_EQ(queue->pending_count(), 1u);  // the completion still runs: its entry is not freed
    EXPECT_EQ(queue->overdue_count(), 1u);  // and its owner keeps what the completion touches

    auto destroyed = std::async(std::launch::async, [this] { queue.reset(); });
    EXPECT_EQ(destroyed.wait_for(300ms), std::future_status::timeout)
        << "the queue went while a completion still ran on it";
    release.set_value();
    ASSERT_EQ(destroyed.wait_for(20s), std::future_status::ready)
        << "the destruction still waits after the completion ended";
    const auto entries = log.copy();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].status, transfer_status::completed);
}

// A CLEAR_FEATURE the device does not answer: the hook holds it until the
// test lets it go.
struct stuck_clear {
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    static inline bool started = false;
    static inline bool let_go = false;

    static int clear(libusb_device_handle* handle, unsigned char endpoint)
    {
        {
            std::unique_lock lock(mutex);
            started = true;
            changed.notify_all();
            changed.wait_for(lock, 60s, [] { return let_go; });
        }
        return libusb_clear_halt(handle, endpoint);
    }
    static bool wait_started()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [] { return started; });
    }
    static void release()
    {
        std::lock_guard lock(mutex);
        let_go = true;
        changed.notify_all();
    }
};

// The queue's thread clears a halt while the stop comes: a clearing that
// does not end holds neither the stop's own clearing nor the wait for that
// thread past their bounds. The stop goes on, the held transfer comes back
// cancelled, and the next start joins the thread once its clearing ended,
// after which the queue streams on.
TEST_F(stream_queue_on_emulated_camera, a_halt_clearing_that_does_not_end_holds_neither_the_stop_nor_the_next_start)
{
    auto ops = bulk_queue_stream_base::libusb_transfer_ops;
    ops.clear_halt = &stuck_clear::clear;
    make_queue(ops);
    queue->set_cancel_bound(200ms);
    queue->start();
    ASSERT_FALSE(queue->queue(&tag[0], buffers[0]));
    (*cam)->stall_endpoint(u3v::event_endpoint);
    ASSERT_TRUE(log.wait_for(1));
    ASSERT_TRUE(free_count_becomes(1));
    ASSERT_FALSE(queue->queue(&tag[1], buffers[1]));  // held; the clearing starts and hangs
    ASSERT_TRUE(stuck_clear::wait_started());

    auto stopped = std::async(std::launch::async, [this] { queue->stop(); });
    if (stopped.wait_for(20s) != std::future_status::ready) {
        stuck_clear::release();
        stopped.wait();
        FAIL() << "the stop still waited for the halt's clearing after 20 s";
    }
    EXPECT_EQ(queue->pending_count(), 0u);
    ASSERT_TRUE(log.wait_for(2));
    EXPECT_EQ(log.copy().at(1).context, &tag[1]);
    EXPECT_EQ(log.copy().at(1).status, transfer_status::cancelled);

    stuck_clear::release();
    queue->start();
    ASSERT_TRUE(halt_cleared(1));
    ASSERT_FALSE(queue->queue(&tag[2], buffers[2]));
    send(12, 0x42);
    ASSERT_TRUE(log.wait_for(3));
    const auto entries = log.copy();
    EXPECT_EQ(entries[2].context, &tag[2]);
    EXPECT_EQ(entries[2].status, transfer_status::completed);
    EXPECT_EQ(entries[2].data, std::vector<std::uint8_t>(12, 0x42));
}

// Every way a transfer comes back at once: completions that refill from the
// event thread, stalls whose refills are held while a slow clearing runs,
// cancels of single contexts, and flushes, stops and starts racing them.
// Every cancellation must see each of its transfers come back by itself
// (none runs past its bound); a count lost on any path shows up here.
TEST_F(stream_queue_on_emulated_camera, cancellations_racing_stalls_clearings_and_refills_always_count_every_transfer)
{
    auto ops = bulk_queue_stream_base::libusb_transfer_ops;
    ops.clear_halt = [](libusb_device_handle* handle, unsigned char endpoint) {
        std::this_thread::sleep_for(3ms);
        return libusb_clear_halt(handle, endpoint);
    };
    std::atomic<bool> refill{true};
    std::atomic<int> turn{0};
    during_completion = [&] {
        if (!refill.load())
            return;
        const int i = turn.fetch_add(1);
        (void)queue->queue(&tag[i % 3], buffers[i % 3]);
        if (i % 7 == 0)
            queue->cancel_context(&tag[(i + 1) % 3]);
    };
    make_queue(ops);
    queue->set_stream_interface(usb_test::find_interface(dev, 1).number);
    queue->set_cancel_bound(20s);  // released after a quarter of it: far beyond any cancel here
    queue->start();

    std::atomic<bool> running{true};
    std::jthread camera_side([&] {
        for (int i = 0; running.load(); ++i) {
            if (i % 5 == 4)
                (*cam)->stall_endpoint(u3v::event_endpoint);
            else
                send(16 + i % 64, static_cast<std::uint8_t>(i));
            std::this_thread::sleep_for(std::chrono::microseconds(300 + (i % 4) * 400));
        }
    });
    for (int round = 0; round < 150; ++round) {
        for (int i = 0; i < 3; ++i)
            (void)queue->queue(&tag[i], buffers[i]);
        std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 9)));
        switch (round % 3) {
        case 0: queue->cancel_and_wait_for_pending(); break;
        case 1:
            queue->stop();
            queue->start();
            break;
        default: queue->cancel_context(&tag[round % 3]); break;
        }
        ASSERT_EQ(queue->overdue_cancellations(), 0u) << "round " << round;
    }
    running = false;
    camera_side.join();
    refill = false;
    queue->stop();
    EXPECT_EQ(queue->overdue_cancellations(), 0u);
    EXPECT_EQ(queue->pending_count(), 0u);
}

// A cancellation libusb never finishes (its cancel refused, or a request
// the device never ends) must not hold its caller: after the bound the
// interface is released, which ends the requests, and what libusb still
// does not give back stays overdue, its buffer not handed back, until the
// device handle's close proves it discarded. Each row hangs for good
// without the bound; the test then fails instead of hanging.
TEST_F(stream_queue_on_emulated_camera, a_cancellation_libusb_does_not_finish_returns_after_its_bound)
{
    struct row {
        const char* name;
        bulk_queue_stream_base::transfer_ops ops;
        std::size_t overdue;  // what libusb still holds after the release
    };
    auto refused_cancel = bulk_queue_stream_base::libusb_transfer_ops;
    refused_cancel.cancel = [](libusb_transfer*) { return int{LIBUSB_ERROR_OTHER}; };
    // Taken without ever reaching the device: no cancel or release can bring it back.
    auto swallowed = bulk_queue_stream_base::libusb_transfer_ops;
    swallowed.submit = [](libusb_transfer*) { return 0; };
    // A gone device: the cancel fails (-99, or "not found") and nothing ever comes back.
    auto refused_and_swallowed = swallowed;
    refused_and_swallowed.cancel = [](libusb_transfer*) { return int{LIBUSB_ERROR_OTHER}; };
    auto not_found_and_swallowed = swallowed;
    not_found_and_swallowed.cancel = [](libusb_transfer*) { return int{LIBUSB_ERROR_NOT_FOUND}; };
    const row rows[] = {{"cancel_refused", refused_cancel, 0},
                        {"never_given_back", swallowed, 2},
                        {"cancel_refused_and_never_given_back", refused_and_swallowed, 2},
                        {"cancel_not_found_and_never_given_back", not_found_and_swallowed, 2}};
    const std::uint8_t event_interface_number = usb_test::find_interface(dev, 1).number;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        make_queue(r.ops);
        queue->set_stream_interface(event_interface_number);
        queue->set_cancel_bound(200ms);
        queue->start();
        const std::size_t before = log.copy().size();
        ASSERT_FALSE(queue->queue(&tag[0], buffers[0]));
        ASSERT_FALSE(queue->queue(&tag[1], buffers[1]));

        auto cancelled = std::async(std::launch::async, [this] { queue->cancel_and_wait_for_pending(); });
        if (cancelled.wait_for(20s) != std::future_status::ready) {
            ADD_FAILURE() << "the cancellation still waits after 20 s";
            std::_Exit(1);  // the waiting thread cannot be ended: a hang would only end in the test's timeout
        }
        EXPECT_EQ(queue->pending_count(), 0u);
        EXPECT_EQ(queue->overdue_count(), r.overdue);
        // An overdue transfer's buffer is not handed back before libusb can no longer write into it.
        EXPECT_EQ(log.copy().size(), before + 2 - r.overdue);
        if (r.overdue != 0) {
            // libusb never had them: as after the handle's close, it calls none of them back.
            queue->release_overdue_after_close();
            EXPECT_EQ(queue->overdue_count(), 0u);
        }
        const auto entries = log.copy();
        ASSERT_EQ(entries.size(), before + 2);
        EXPECT_EQ(entries[before].status, transfer_status::cancelled);
        EXPECT_EQ(entries[before + 1].status, transfer_status::cancelled);

        // The interface was claimed again: the queue streams on.
        queue.reset();
        make_queue();
        queue->start();
        ASSERT_FALSE(queue->queue(&tag[2], buffers[2]));
        send(12, 0x42);
        ASSERT_TRUE(log.wait_for(before + 3));
        EXPECT_EQ(log.copy().at(before + 2).status, transfer_status::completed);
        queue.reset();
    }
}

// Linux copies a bulk IN request's bytes into the caller's buffer when the
// request is reaped, not when it completes, and releasing the interface
// leaves a completed request alone. A cancellation past its bound while the
// event thread is held (here by a completion that takes 3 s) and another
// request has completed unreaped must not hand that request's buffer back
// before its reap: the owner reuses it at once (fills it with 0xAA), and the
// late reap would overwrite it with the camera's bytes.
TEST_F(stream_queue_on_emulated_camera, a_buffer_goes_back_only_once_nothing_can_write_into_it)
{
    std::promise<void> holding;
    std::atomic<bool> handed_back{false};
    std::atomic<transfer_status> second_status{transfer_status::completed};
    queue.emplace(dev, u3v::event_endpoint,
                  [&](void* context, transfer_status status, std::span<std::uint8_t> data) {
                      log.add(context, status, data);
                      if (context == &tag[0]) {
                          holding.set_value();
                          std::this_thread::sleep_for(3s);
                      } else if (context == &tag[1]) {
                          second_status = status;
                          std::ranges::fill(buffers[1], std::uint8_t{0xAA});
                          handed_back = true;
                      }
                  });
    queue->set_stream_interface(usb_test::find_interface(dev, 1).number);
    queue->set_cancel_bound(200ms);
    queue->start();
    ASSERT_FALSE(queue->queue(&tag[0], buffers[0]));
    ASSERT_FALSE(queue->queue(&tag[1], buffers[1]));
    send(16, 0x11);
    ASSERT_EQ(holding.get_future().wait_for(10s), std::future_status::ready);
    send(16, 0x22);  // completes the second request; the held event thread cannot reap it

    queue->cancel_and_wait_for_pending();
    for (int i = 0; i < 1000 && !handed_back.load(); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(handed_back.load());
    EXPECT_EQ(second_status.load(), transfer_status::cancelled);
    EXPECT_EQ(queue->overdue_count(), 0u);
    std::this_thread::sleep_for(300ms);  // time for a reap that should not come
    EXPECT_TRUE(std::ranges::all_of(buffers[1], [](std::uint8_t byte) { return byte == 0xAA; }))
        << "the camera's bytes reached a buffer after it was handed back";
}

TEST_F(stream_queue_on_emulated_camera, a_refused_submission_is_mapped_and_leaves_nothing_pending)
{
    struct row {
        const char* name;
        int libusb_result;
        std::errc error;
    };
    static const row rows[] = {
        {"no_memory", LIBUSB_ERROR_NO_MEM, std::errc::not_enough_memory},
        {"no_device", LIBUSB_ERROR_NO_DEVICE, std::errc::no_such_device},
        {"busy", LIBUSB_ERROR_BUSY, std::errc::device_or_resource_busy},
    };
    static const row* current = nullptr;
    auto refusing = bulk_queue_stream_base::libusb_transfer_ops;
    refusing.submit = [](libusb_transfer*) { return current->libusb_result; };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        current = &r;
        make_queue(refusing);
        queue->start();
        EXPECT_EQ(queue->queue(&tag[0], buffers[0]), std::make_error_code(r.error));
        EXPECT_EQ(queue->pending_count(), 0u);
        EXPECT_EQ(queue->free_count(), 0u);
        queue.reset();
    }
}

} // namespace

// Synchronous transfers that libusb does not give back, against emulated
// cameras through the real libusb: the wait ends with a timeout, the
// transfer left to libusb comes back later (or its device closes) without
// touching anything of the caller's, and a stopping process interrupts the
// transfers under way and refuses new ones. Run under AddressSanitizer too,
// where a late completion into freed memory fails the test.
#include <gtest/gtest.h>

#include <libusb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "emulated_bus.h"
#include "gds_helper/log_capture.h"
#include "gds_helper/logging_fixture.h"
#include "libusb_wrapper/context.h"
#include "libusb_wrapper/device.h"
#include "libusb_wrapper/sync_transfer.h"
#include "libusb_wrapper/usb_device_ptr.h"
#include "usb_camera/plain_gencp.h"
#include "usb_camera/u3v_protocol.h"

#if defined(__SANITIZE_ADDRESS__)
// libusb keeps the URB array of a transfer whose device handle closes while
// the transfer is still in flight (the close forgets the transfer; the array
// is freed only when a transfer is reaped): 56 bytes for each transfer of the
// "device closed first" cases, allocated inside libusb. Only allocations with
// a libusb frame are hidden, for this program alone: a run of the wrapper's
// that the close did not free (made by the wrapper itself) is still reported.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libusb-1.0.so.0\n";
}
#endif

namespace {

using namespace std::chrono_literals;
using usb_test::camera_with_serial;
using usb_test::plugged_camera;

constexpr std::uint8_t control_interface = 0;
constexpr std::uint8_t control_out = 0x01;
constexpr std::uint8_t control_in = 0x81;
constexpr unsigned short_timeout_ms = 200;
constexpr std::uint8_t untouched = 0xA5;

// A libusb context whose events are handled only while the test says so. A
// transfer submitted on it is not given back, neither completed nor timed
// out (libusb's timer is served by the event handling too), until the test
// handles its events: what a stuck event thread or an unserved timer does.
class unserved_context {
public:
    unserved_context() { EXPECT_EQ(libusb_init(&ctx_), LIBUSB_SUCCESS); }
    ~unserved_context() { libusb_exit(ctx_); }
    unserved_context(const unserved_context&) = delete;
    unserved_context& operator=(const unserved_context&) = delete;

    libusb_wrapper::device open(const usb_camera::camera& cam) const
    {
        const auto found =
            libusb_wrapper::usb_device_ptr::adopt(usb_camera::plain::find_by_serial(ctx_, cam.options().serial_number));
        auto opened = found.open();
        EXPECT_TRUE(opened.has_value());
        return opened ? std::move(*opened) : libusb_wrapper::device();
    }

    // Handles the context's events on another thread while `body` runs.
    template <typename Body>
    void served(Body&& body) const
    {
        const std::jthread events([this](std::stop_token stop) {
            while (!stop.stop_requested())
                handle_events_once();
        });
        body();
    }

    // Handles the context's events on this thread for `span`: whatever the
    // camera ended by now comes back.
    // Serves events until libusb has handed back every transfer left to it
    // (however long a loaded machine takes; bounded).
    void serve_until_handed_back() const
    {
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (libusb_wrapper::transfers_left_to_libusb() != 0 && std::chrono::steady_clock::now() < bound)
            handle_events_once();
    }

private:
    void handle_events_once() const
    {
        timeval wait{0, 20'000};
        (void)libusb_handle_events_timeout_completed(ctx_, &wait, nullptr);
    }

    libusb_context* ctx_ = nullptr;
};

// Runs `call` on another thread; a wait that never ends cannot be left
// behind, so the test program ends when it has not returned after `limit`
// (far beyond every bound the wrapper gives itself).
template <typename Call>
auto returned_within(std::chrono::seconds limit, Call&& call)
{
    auto result = std::async(std::launch::async, std::forward<Call>(call));
    if (result.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "a synchronous transfer did not return within %lld s\n",
                     static_cast<long long>(limit.count()));
        std::abort();
    }
    return result.get();
}

struct unreturned_case {
    const char* name;
    // The camera answered the read (the transfer holds its acknowledge when
    // it comes back) or never does (it comes back cancelled).
    bool answered;
    // Its late completion is handled, or its device closes before.
    bool served_later;
};

// The caller's transfer, buffer and wait are gone long before libusb gives
// the transfer back: nothing of theirs is touched then.
TEST(synchronous_transfer_on_emulated_bus, one_libusb_does_not_give_back_times_out_and_comes_back_harmlessly)
{
    const unreturned_case cases[] = {
        {"answered, completion handled later", true, true},
        {"answered, device closed first", true, false},
        {"never answered, completion handled later", false, true},
        {"never answered, device closed first", false, false},
    };
    const auto logging = set_up_quiet_logging(gds_helper::log::level::info);
    int number = 0;
    for (const unreturned_case& c : cases) {
        SCOPED_TRACE(c.name);
        log_capture capture;
        plugged_camera cam(camera_with_serial("UNRETURNED-" + std::to_string(++number)));
        unserved_context ctx;
        auto dev = ctx.open(*cam);
        auto guard = dev.claim_interface(control_interface);
        ASSERT_TRUE(guard.has_value());
        if (c.answered) {
            const auto request = usb_camera::plain::make_readmem(3, usb_camera::u3v::abrm::manufacturer_name, 64);
            ctx.served([&] { ASSERT_TRUE(dev.bulk_transfer_out(control_out, request, 1000).has_value()); });
        } else {
            cam->set_unresponsive(true);
        }

        std::vector<std::uint8_t> buffer(1024, untouched);
        const auto started = std::chrono::steady_clock::now();
        const auto received =
            returned_within(30s, [&] { return dev.bulk_transfer_in(control_in, buffer, short_timeout_ms); });
        const auto took = std::chrono::steady_clock::now() - started;
        std::printf("%s: timed out after %lld ms\n", c.name,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        ASSERT_FALSE(received.has_value());
        EXPECT_EQ(received.error(), std::errc::timed_out);
        EXPECT_GE(took, std::chrono::milliseconds(short_timeout_ms));

        EXPECT_NE(capture.text().find("warning|A synchronous bulk transfer of 1024 bytes on endpoint 0x81 (timeout "
                                      "200 ms) did not come back"),
                  std::string::npos)
            << capture.text();

        // Given back late, the transfer goes in its callback; otherwise the
        // device's close frees it.
        if (c.served_later)
            ctx.serve_until_handed_back();
        (void)guard->release();
        dev = libusb_wrapper::device();
        EXPECT_EQ(capture.text().find("1 synchronous transfer(s) left to libusb freed with the close") !=
                      std::string::npos,
                  !c.served_later)
            << capture.text();
        EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == untouched; }));
        cam->set_unresponsive(false);
    }
}

// Whatever fails, the tests after an interruption may transfer again.
struct resume_at_end {
    ~resume_at_end() { libusb_wrapper::resume_synchronous_transfers(); }
};

// A read with nothing to read waits for its (long) timeout unless
// interrupted: interrupted while under way (most likely by then), or refused
// before its submission, it ends interrupted.
void interrupt_a_waiting_read(libusb_wrapper::device& dev, std::span<std::uint8_t> buffer,
                              std::chrono::milliseconds under_way = 100ms)
{
    auto waiting = std::async(std::launch::async, [&] { return dev.bulk_transfer_in(control_in, buffer, 30'000); });
    std::this_thread::sleep_for(under_way);
    libusb_wrapper::interrupt_synchronous_transfers();
    ASSERT_EQ(waiting.wait_for(20s), std::future_status::ready);
    const auto interrupted = waiting.get();
    ASSERT_FALSE(interrupted.has_value());
    EXPECT_EQ(interrupted.error(), std::errc::interrupted);
}

// A process that stops ends the transfers under way at once and starts no
// new one until it resumes. The emulated bus ends a cancelled transfer at
// once, often before the stop is done with it: each such stop, at varied
// moments, is still reported as the stop, never as the transfer's (far)
// timeout.
TEST(synchronous_transfer_on_emulated_bus, interrupting_ends_a_transfer_under_way_and_refuses_new_ones)
{
    plugged_camera cam(camera_with_serial("INTERRUPTED-1"));
    std::unique_ptr<libusb_wrapper::context> ctx;
    libusb_wrapper::device dev;
    libusb_wrapper::device_interface_guard control;
    usb_test::open_with_control(cam, ctx, dev, control);
    if (::testing::Test::HasFatalFailure())
        return;
    const resume_at_end resume;

    std::array<std::uint8_t, 64> buffer{};
    for (int round = 0; round < 40; ++round) {
        ASSERT_NO_FATAL_FAILURE(interrupt_a_waiting_read(dev, buffer, std::chrono::milliseconds(5 + round % 4 * 5)))
            << "round " << round;
        libusb_wrapper::resume_synchronous_transfers();
    }
    ASSERT_NO_FATAL_FAILURE(interrupt_a_waiting_read(dev, buffer));

    // A new request never reaches the camera.
    const std::uint64_t commands = cam->commands_received();
    const auto request = usb_camera::plain::make_readmem(5, usb_camera::u3v::abrm::manufacturer_name, 64);
    const auto refused = returned_within(30s, [&] { return dev.bulk_transfer_out(control_out, request, 1000); });
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), std::errc::interrupted);
    const auto refused_control = returned_within(30s, [&] { return dev.serial_number(); });
    ASSERT_FALSE(refused_control.has_value());
    EXPECT_EQ(refused_control.error(), std::errc::interrupted);
    EXPECT_EQ(cam->commands_received(), commands);

    // Resumed, the camera answers again.
    libusb_wrapper::resume_synchronous_transfers();
    ASSERT_TRUE(dev.bulk_transfer_out(control_out, request, 1000).has_value());
    std::array<std::uint8_t, 1024> ack{};
    const auto answered = dev.bulk_transfer_in(control_in, ack, 1000);
    ASSERT_TRUE(answered.has_value()) << answered.error().message();
    EXPECT_EQ(*answered, 12u + 64u);
    EXPECT_EQ(ack[10] | (ack[11] << 8), 5);
}

// The stop does not wait for libusb either: a transfer it interrupts that
// libusb does not give back is left to libusb after the cancellation bound.
TEST(synchronous_transfer_on_emulated_bus, an_interrupted_transfer_libusb_does_not_give_back_ends_interrupted)
{
    const auto logging = set_up_quiet_logging(gds_helper::log::level::info);
    log_capture capture;
    plugged_camera cam(camera_with_serial("INTERRUPTED-2"));
    unserved_context ctx;
    auto dev = ctx.open(*cam);
    auto guard = dev.claim_interface(control_interface);
    ASSERT_TRUE(guard.has_value());
    const resume_at_end resume;

    std::vector<std::uint8_t> buffer(64, untouched);
    ASSERT_NO_FATAL_FAILURE(interrupt_a_waiting_read(dev, buffer));
    // Unless the interruption came before the submission (then nothing was left to libusb).
    const bool left_to_libusb = capture.text().find("did not come back") != std::string::npos;
    std::printf("the transfer was %s\n", left_to_libusb ? "left to libusb" : "refused before its submission");
    if (left_to_libusb) {
        EXPECT_NE(capture.text().find("cancelled for the stop"), std::string::npos) << capture.text();
    }

    ctx.serve_until_handed_back();
    (void)guard->release();
    dev = libusb_wrapper::device();
    EXPECT_EQ(capture.text().find("freed with the close"), std::string::npos) << capture.text();
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == untouched; }));
}

} // namespace

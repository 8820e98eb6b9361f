// Life of the emulated camera on the bus as libusb sees it: unplug and
// re-plug with hot-plug callbacks, transfers that end with "no device",
// interface claims shared between open files, cancellation, an idle open
// camera that costs no CPU, readiness per open file, the claims of a killed
// process, and a process that stops answering in the middle of a request.
#include <fcntl.h>
#include <link.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <linux/netlink.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "usb_camera/plain_gencp.h"
#include "usb_camera/u3v_protocol.h"
#include "usb_camera/usb_fixture.h"

namespace usb_camera::testing {
namespace {

using namespace std::chrono_literals;

struct hotplug_log {
    int arrived = 0;
    int left = 0;

    static int LIBUSB_CALL callback(libusb_context*, libusb_device*, libusb_hotplug_event event, void* self)
    {
        auto* log = static_cast<hotplug_log*>(self);
        (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED ? log->arrived : log->left)++;
        return 0;
    }
};

struct transfer_result {
    bool done = false;
    libusb_transfer_status status = LIBUSB_TRANSFER_COMPLETED;
    static void LIBUSB_CALL finished(libusb_transfer* t)
    {
        auto* result = static_cast<transfer_result*>(t->user_data);
        result->done = true;
        result->status = t->status;
    }
};

double cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

using hotplug_test = usb_camera_test;

TEST_F(hotplug_test, UnplugEndsTransfersAndReplugBringsTheCameraBack)
{
    open_camera({.user_defined_name = "kept"});
    ASSERT_TRUE(libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG));
    hotplug_log log;
    libusb_hotplug_callback_handle callback = 0;
    ASSERT_EQ(libusb_hotplug_register_callback(
                  context_, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT,
                  LIBUSB_HOTPLUG_NO_FLAGS, cam_->options().vendor_id, cam_->options().product_id,
                  LIBUSB_HOTPLUG_MATCH_ANY, &hotplug_log::callback, &log, &callback), 0);

    ASSERT_EQ(libusb_claim_interface(handle_, 2), 0);
    std::array<uint8_t, 1024> buffer{};
    transfer_result in_flight;
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    libusb_fill_bulk_transfer(transfer, handle_, u3v::stream_endpoint, buffer.data(), buffer.size(),
                              &transfer_result::finished, &in_flight, 0);
    ASSERT_EQ(libusb_submit_transfer(transfer), 0);

    const uint8_t old_address = cam_->device_address();
    shared_testbed().unplug(*cam_);
    ASSERT_TRUE(handle_events_until([&] { return in_flight.done && log.left == 1; }));
    EXPECT_EQ(in_flight.status, LIBUSB_TRANSFER_NO_DEVICE);
    EXPECT_EQ(libusb_submit_transfer(transfer), LIBUSB_ERROR_NO_DEVICE);
    libusb_free_transfer(transfer);
    std::array<uint8_t, 8> small{};
    int sent = 0;
    EXPECT_EQ(libusb_bulk_transfer(handle_, u3v::control_out_endpoint, small.data(), 8, &sent, 100),
              LIBUSB_ERROR_NO_DEVICE);
    libusb_close(handle_);
    handle_ = nullptr;
    libusb_unref_device(device_);
    device_ = nullptr;

    ASSERT_TRUE(shared_testbed().replug(*cam_));
    ASSERT_TRUE(handle_events_until([&] { return log.arrived == 1; }));
    EXPECT_NE(cam_->device_address(), old_address);
    device_ = plain::find_by_serial(context_, serial_);
    ASSERT_NE(device_, nullptr);
    ASSERT_EQ(libusb_open(device_, &handle_), 0);
    ASSERT_EQ(libusb_claim_interface(handle_, 0), 0);
    plain::gencp_client gencp(handle_);
    EXPECT_EQ(gencp.read_string(u3v::abrm::user_defined_name), "kept");
    libusb_hotplug_deregister_callback(context_, callback);
}

TEST_F(hotplug_test, TransfersSubmittedAsTheCameraLeavesAllEndWithNoDevice)
{
    // The kernel serves an ioctl and the device's removal one after the
    // other: a URB submitted as the device goes is either ended by the
    // removal or refused, never left waiting. Transfers are submitted back to
    // back while the camera is unplugged, in rounds that unplug it after a
    // different number of them, so that the removal lands in every part of a
    // submission (a submission copies its URB from the process before the
    // emulation looks at the endpoint).
    open_camera();
    hotplug_log log;
    libusb_hotplug_callback_handle callback = 0;
    ASSERT_EQ(libusb_hotplug_register_callback(context_, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, LIBUSB_HOTPLUG_NO_FLAGS,
                                               cam_->options().vendor_id, cam_->options().product_id,
                                               LIBUSB_HOTPLUG_MATCH_ANY, &hotplug_log::callback, &log, &callback),
              0);
    constexpr int rounds = 30;
    constexpr size_t most_transfers = 20'000;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(fmt::format("round {}", round));
        ASSERT_EQ(libusb_claim_interface(handle_, 2), 0);
        std::deque<std::array<uint8_t, 1024>> buffers;
        std::deque<transfer_result> results;
        std::vector<libusb_transfer*> transfers;
        std::atomic<size_t> submitted = 0;
        int refusal = 0;
        std::jthread submitter([&] {
            while (transfers.size() < most_transfers) {
                libusb_transfer* transfer = libusb_alloc_transfer(0);
                libusb_fill_bulk_transfer(transfer, handle_, u3v::stream_endpoint, buffers.emplace_back().data(), 1024,
                                          &transfer_result::finished, &results.emplace_back(), 0);
                refusal = libusb_submit_transfer(transfer);
                if (refusal != 0) {
                    libusb_free_transfer(transfer);
                    return;
                }
                transfers.push_back(transfer);
                submitted.store(transfers.size());
            }
        });
        const size_t before_unplug = 1 + static_cast<size_t>(round % 8);
        for (const auto deadline = std::chrono::steady_clock::now() + 10s;
             submitted.load() < before_unplug && std::chrono::steady_clock::now() < deadline;) {
            std::this_thread::yield();
        }
        // A submission takes some 100 to 300 us: the unplug comes a different
        // time after the last one returned in each round.
        const auto unplug_at = std::chrono::steady_clock::now() + std::chrono::microseconds((round * 37) % 300);
        while (std::chrono::steady_clock::now() < unplug_at) {
        }
        shared_testbed().unplug(*cam_);
        submitter.join();
        EXPECT_EQ(refusal, LIBUSB_ERROR_NO_DEVICE);
        const auto all_done = [&] {
            return std::ranges::all_of(results.begin(), results.begin() + static_cast<std::ptrdiff_t>(transfers.size()),
                                       [](const transfer_result& result) { return result.done; });
        };
        EXPECT_TRUE(handle_events_until(all_done)) << "a transfer submitted as the camera left still waits";
        for (size_t i = 0; i < transfers.size(); ++i) {
            if (!results[i].done) {
                libusb_cancel_transfer(transfers[i]);
            } else {
                EXPECT_EQ(results[i].status, LIBUSB_TRANSFER_NO_DEVICE) << "transfer " << i;
            }
        }
        ASSERT_TRUE(handle_events_until(all_done));
        for (libusb_transfer* transfer : transfers) {
            libusb_free_transfer(transfer);
        }
        libusb_close(handle_);
        handle_ = nullptr;
        libusb_unref_device(device_);
        device_ = nullptr;

        const int arrived = log.arrived;
        ASSERT_TRUE(shared_testbed().replug(*cam_));
        ASSERT_TRUE(handle_events_until([&] { return log.arrived > arrived; }));
        device_ = plain::find_by_serial(context_, serial_);
        ASSERT_NE(device_, nullptr);
        ASSERT_EQ(libusb_open(device_, &handle_), 0);
    }
    libusb_hotplug_deregister_callback(context_, callback);
}

TEST_F(hotplug_test, RequestsTheCameraLeftUnansweredEndWithNoDeviceWhenItLeaves)
{
    // A control request the camera never answers (a string read) and a
    // stream request the host discarded but the camera keeps: the kernel
    // ends every request still pending when the device goes.
    open_camera();
    cam_->leave_string_reads_unanswered(1);
    cam_->keep_discarded_stream_requests(true);
    ASSERT_EQ(libusb_claim_interface(handle_, 2), 0);
    std::array<uint8_t, LIBUSB_CONTROL_SETUP_SIZE + 255> string_read{};
    libusb_fill_control_setup(string_read.data(), LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                              (LIBUSB_DT_STRING << 8) | 1, 0x0409, 255);
    std::array<uint8_t, 1024> stream_bytes{};
    std::array<transfer_result, 2> ended{};
    std::array<libusb_transfer*, 2> transfers{libusb_alloc_transfer(0), libusb_alloc_transfer(0)};
    libusb_fill_control_transfer(transfers[0], handle_, string_read.data(), &transfer_result::finished, &ended[0], 0);
    libusb_fill_bulk_transfer(transfers[1], handle_, u3v::stream_endpoint, stream_bytes.data(), stream_bytes.size(),
                              &transfer_result::finished, &ended[1], 0);
    for (libusb_transfer* transfer : transfers)
        ASSERT_EQ(libusb_submit_transfer(transfer), 0);
    ASSERT_EQ(libusb_cancel_transfer(transfers[1]), 0);
    EXPECT_FALSE(handle_events_until([&] { return ended[0].done || ended[1].done; }, 300ms));

    shared_testbed().unplug(*cam_);
    const bool both_ended = handle_events_until([&] { return ended[0].done && ended[1].done; }, 10s);
    EXPECT_TRUE(ended[0].done) << "the unanswered string read still waits";
    EXPECT_TRUE(ended[1].done) << "the kept stream request still waits";
    EXPECT_EQ(ended[0].status, LIBUSB_TRANSFER_NO_DEVICE);
    if (both_ended) {
        for (libusb_transfer* transfer : transfers)
            libusb_free_transfer(transfer);  // else still libusb's: left to it
    }
}

TEST_F(hotplug_test, AnInterfaceHasOneOwnerAmongOpenFiles)
{
    open_camera();
    libusb_device_handle* second = nullptr;
    ASSERT_EQ(libusb_open(device_, &second), 0);
    ASSERT_EQ(libusb_claim_interface(handle_, 0), 0);
    EXPECT_EQ(libusb_claim_interface(second, 0), LIBUSB_ERROR_BUSY);
    EXPECT_EQ(libusb_claim_interface(second, 2), 0);
    EXPECT_EQ(libusb_claim_interface(second, 7), LIBUSB_ERROR_NOT_FOUND);
    // Closing the owner frees the interface for the other file.
    libusb_close(handle_);
    handle_ = nullptr;
    EXPECT_TRUE(handle_events_until([&] { return libusb_claim_interface(second, 0) == 0; }, 1000ms));
    libusb_close(second);
}

TEST_F(hotplug_test, CancelledTransferEndsCancelled)
{
    open_camera();
    ASSERT_EQ(libusb_claim_interface(handle_, 2), 0);
    std::array<uint8_t, 1024> buffer{};
    transfer_result result;
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    libusb_fill_bulk_transfer(transfer, handle_, u3v::stream_endpoint, buffer.data(), buffer.size(),
                              &transfer_result::finished, &result, 0);
    ASSERT_EQ(libusb_submit_transfer(transfer), 0);
    EXPECT_FALSE(handle_events_until([&] { return result.done; }, 50ms));
    ASSERT_EQ(libusb_cancel_transfer(transfer), 0);
    ASSERT_TRUE(handle_events_until([&] { return result.done; }));
    EXPECT_EQ(result.status, LIBUSB_TRANSFER_CANCELLED);
    libusb_free_transfer(transfer);
}

TEST_F(hotplug_test, AFileClosedWithARequestNotReapedIsCountedAsLeavingIt)
{
    // What the chaos consumer counts: a request its process never got back.
    // A file whose request came back leaves nothing; one closed while its
    // request still waits for data leaves that one.
    struct close_case {
        const char* name;
        bool reap_before_close;
        size_t left;
    };
    open_camera();
    ASSERT_EQ(libusb_claim_interface(handle_, 0), 0);
    plain::gencp_client gencp(handle_);
    for (const close_case& c : {close_case{"reaped before the close", true, 0},
                                close_case{"still waiting at the close", false, 1}}) {
        SCOPED_TRACE(c.name);
        const size_t before = shared_testbed().requests_left(*cam_);
        libusb_device_handle* second = nullptr;
        ASSERT_EQ(libusb_open(device_, &second), 0);
        ASSERT_EQ(libusb_claim_interface(second, 2), 0);
        std::array<uint8_t, 1024> buffer{};
        transfer_result result;
        libusb_transfer* transfer = libusb_alloc_transfer(0);
        libusb_fill_bulk_transfer(transfer, second, u3v::stream_endpoint, buffer.data(), buffer.size(),
                                  &transfer_result::finished, &result, 0);
        ASSERT_EQ(libusb_submit_transfer(transfer), 0);
        if (c.reap_before_close) {
            ASSERT_EQ(libusb_cancel_transfer(transfer), 0);
            ASSERT_TRUE(handle_events_until([&] { return result.done; }));
        }
        libusb_close(second);
        libusb_free_transfer(transfer);
        // The node notices the closed file at its next request (the
        // preload ends the file's connection before the file).
        EXPECT_TRUE(gencp.read_string(u3v::abrm::serial_number).has_value());
        EXPECT_EQ(shared_testbed().requests_left(*cam_), before + c.left);
    }
}

TEST_F(hotplug_test, StalledEndpointFailsUntilTheHaltIsCleared)
{
    open_camera();
    ASSERT_EQ(libusb_claim_interface(handle_, 0), 0);
    cam_->stall_endpoint(u3v::control_in_endpoint);
    plain::gencp_client gencp(handle_, 200);
    ASSERT_EQ(gencp.send(plain::make_readmem(1, 0, 4)), 0);
    plain::ack ack;
    EXPECT_EQ(gencp.receive(ack, 200), LIBUSB_ERROR_PIPE);
    uint8_t status[2] = {};
    ASSERT_EQ(libusb_control_transfer(handle_, 0x82, LIBUSB_REQUEST_GET_STATUS, 0, u3v::control_in_endpoint,
                                      status, 2, 500), 2);
    EXPECT_EQ(status[0], 1);  // halted
    ASSERT_EQ(libusb_clear_halt(handle_, u3v::control_in_endpoint), 0);
    EXPECT_EQ(gencp.read_u32(u3v::abrm::gencp_version), 0x0001'0000u);
}

TEST_F(hotplug_test, OpenIdleCameraUsesNoCpu)
{
    open_camera();
    ASSERT_EQ(libusb_claim_interface(handle_, 0), 0);
    ASSERT_EQ(libusb_claim_interface(handle_, 1), 0);
    std::array<uint8_t, 1024> buffer{};
    transfer_result result;
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    libusb_fill_bulk_transfer(transfer, handle_, u3v::event_endpoint, buffer.data(), buffer.size(),
                              &transfer_result::finished, &result, 0);
    ASSERT_EQ(libusb_submit_transfer(transfer), 0);

    // An event loop waits on the open device for half a second.
    const double before = cpu_seconds();
    handle_events_until([] { return false; }, 500ms);
    const double used = cpu_seconds() - before;
    EXPECT_LT(used, 0.05) << "CPU seconds used while idle";

    libusb_cancel_transfer(transfer);
    handle_events_until([&] { return result.done; });
    libusb_free_transfer(transfer);
}


// The device files of a context, as libusb polls them for finished URBs.
std::vector<int> device_fds(libusb_context* context)
{
    std::vector<int> fds;
    const libusb_pollfd** polled = libusb_get_pollfds(context);
    for (const libusb_pollfd** at = polled; at != nullptr && *at != nullptr; ++at) {
        if (((*at)->events & POLLOUT) != 0)
            fds.push_back((*at)->fd);
    }
    libusb_free_pollfds(polled);
    return fds;
}

bool polls_writable(const std::vector<int>& fds)
{
    std::vector<pollfd> entries;
    for (int fd : fds)
        entries.push_back({fd, POLLOUT, 0});
    return ::poll(entries.data(), entries.size(), 0) > 0;
}

TEST_F(hotplug_test, AFinishedTransferWakesOnlyTheFileThatSubmittedIt)
{
    open_camera();
    libusb_context* other_context = nullptr;
    ASSERT_EQ(libusb_init(&other_context), 0);
    libusb_device* other_device = plain::find_by_serial(other_context, serial_);
    ASSERT_NE(other_device, nullptr);
    libusb_device_handle* other = nullptr;
    ASSERT_EQ(libusb_open(other_device, &other), 0);
    libusb_unref_device(other_device);
    const std::vector<int> mine = device_fds(context_);
    const std::vector<int> theirs = device_fds(other_context);
    ASSERT_FALSE(mine.empty());
    ASSERT_FALSE(theirs.empty());
    EXPECT_FALSE(polls_writable(mine));
    EXPECT_FALSE(polls_writable(theirs));

    // A GenCP command finishes at once; until this file reaps it, only this file polls ready.
    ASSERT_EQ(libusb_claim_interface(handle_, 0), 0);
    const auto request = plain::make_readmem(1, u3v::abrm::user_defined_name, 4);
    std::vector<uint8_t> bytes = request;
    transfer_result sent;
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    libusb_fill_bulk_transfer(transfer, handle_, u3v::control_out_endpoint, bytes.data(),
                              static_cast<int>(bytes.size()), &transfer_result::finished, &sent, 1000);
    ASSERT_EQ(libusb_submit_transfer(transfer), 0);
    EXPECT_TRUE(polls_writable(mine));
    EXPECT_FALSE(polls_writable(theirs));
    ASSERT_TRUE(handle_events_until([&] { return sent.done; }));
    EXPECT_EQ(sent.status, LIBUSB_TRANSFER_COMPLETED);
    EXPECT_FALSE(polls_writable(mine));
    libusb_free_transfer(transfer);
    plain::ack answer;
    EXPECT_EQ(plain::gencp_client(handle_).receive(answer, 1000), 0);

    libusb_close(other);
    libusb_exit(other_context);
}

// How many descriptors of this process lie on the node's FIFOs (the one at
// the path or one replaced since), the emulation's own included.
size_t descriptors_on(const std::string& fifo_path)
{
    size_t count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code unreadable;
        const std::string target = std::filesystem::read_symlink(entry.path(), unreadable).string();
        count += target == fifo_path || target == fifo_path + " (deleted)" ? 1 : 0;
    }
    return count;
}

TEST_F(hotplug_test, FilesOpenedTogetherKeepTheirRequestsWhenOneOfThemCloses)
{
    // A GET_STATUS of the device, finished within a bound; a lost request
    // (libusb would wait for it past its own timeout) fails the test instead.
    const auto device_status_answered = [&](libusb_device_handle* handle) {
        std::array<uint8_t, LIBUSB_CONTROL_SETUP_SIZE + 2> bytes{};
        libusb_fill_control_setup(bytes.data(), LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_STATUS, 0, 0, 2);
        transfer_result answered;
        libusb_transfer* transfer = libusb_alloc_transfer(0);
        libusb_fill_control_transfer(transfer, handle, bytes.data(), &transfer_result::finished, &answered, 0);
        if (libusb_submit_transfer(transfer) != 0)
            return false;
        if (!handle_events_until([&] { return answered.done; })) {
            libusb_cancel_transfer(transfer);
            handle_events_until([&] { return answered.done; }, 500ms);
        }
        if (answered.done)
            libusb_free_transfer(transfer);  // else still libusb's: left to it
        return answered.done && answered.status == LIBUSB_TRANSFER_COMPLETED;
    };

    // Two files opened before the emulation sees either (two processes that
    // open the camera at once): the kernel keeps each file's claims and URBs
    // until that file is closed, whatever the other does.
    open_camera();
    const std::string node = fmt::format("/dev/bus/usb/{:03}/{:03}", cam_->bus_number(), cam_->device_address());
    const std::string fifo_path = shared_testbed().root_dir() + node;
    libusb_device_handle* first = nullptr;
    libusb_device_handle* second = nullptr;
    std::optional<std::jthread> open_first;
    std::optional<std::jthread> open_second;
    bool opened_together = false;
    {
        const auto still = shared_testbed().hold_still();
        const size_t before = descriptors_on(fifo_path);
        open_first.emplace([&] { libusb_open(device_, &first); });
        open_second.emplace([&] { libusb_open(device_, &second); });
        // Both files are open once their first ioctls wait for the emulation.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!opened_together && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
            opened_together = descriptors_on(fifo_path) >= before + 2;
        }
    }
    open_first.reset();
    open_second.reset();
    ASSERT_TRUE(opened_together);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);

    // The second file waits for a GenCP acknowledge while the first one closes.
    ASSERT_EQ(libusb_claim_interface(second, 0), 0);
    std::array<uint8_t, 1024> answer{};
    transfer_result acknowledged;
    libusb_transfer* receive = libusb_alloc_transfer(0);
    libusb_fill_bulk_transfer(receive, second, u3v::control_in_endpoint, answer.data(), answer.size(),
                              &transfer_result::finished, &acknowledged, 0);
    ASSERT_EQ(libusb_submit_transfer(receive), 0);
    libusb_close(first);
    // Requests of every file in turn, as other processes and the second
    // file's own threads would send them meanwhile; each is answered.
    for (libusb_device_handle* each : {handle_, second, handle_, second}) {
        ASSERT_TRUE(device_status_answered(each)) << (each == second ? "second file" : "other file");
    }
    EXPECT_FALSE(acknowledged.done);

    // The acknowledge reaches the request that waits for it, and wakes its file.
    ASSERT_EQ(plain::gencp_client(second).send(plain::make_readmem(7, u3v::abrm::gencp_version, 4)), 0);
    EXPECT_TRUE(handle_events_until([&] { return acknowledged.done; }));
    EXPECT_EQ(acknowledged.status, LIBUSB_TRANSFER_COMPLETED);
    if (!acknowledged.done) {
        libusb_cancel_transfer(receive);
        handle_events_until([&] { return acknowledged.done; }, 1000ms);
    }
    libusb_free_transfer(receive);
    // Its claim outlived the other file too.
    EXPECT_EQ(libusb_claim_interface(handle_, 0), LIBUSB_ERROR_BUSY);
    libusb_close(second);
}

// The client process of the tests below: this program started again with
// the first variable set to a camera's serial number opens that camera,
// claims the interfaces the second variable lists (digits, none when unset),
// writes '1' (or '0' when it cannot) to descriptor 200, and claims the
// camera's interface 0 once a byte comes on descriptor 201. Started afresh,
// not forked: a child forked from a process whose threads use the preload
// may inherit one of its locks held, and hang in its first file call.
constexpr const char* client_variable = "ORV_USB_TEST_CLIENT";
constexpr const char* client_claims_variable = "ORV_USB_TEST_CLIENT_CLAIMS";
constexpr int client_ready = 200;
constexpr int client_go = 201;

[[maybe_unused]] const bool client_role = [] {
    const char* serial = std::getenv(client_variable);
    if (serial == nullptr)
        return false;
    const char* claims = std::getenv(client_claims_variable);
    char outcome = '0';
    libusb_context* context = nullptr;
    libusb_device_handle* handle = nullptr;
    if (libusb_init(&context) == 0) {
        libusb_device* device = plain::find_by_serial(context, serial);
        bool claimed = true;
        if (device != nullptr && libusb_open(device, &handle) == 0) {
            for (const char* each = claims; each != nullptr && *each != '\0'; ++each)
                claimed = claimed && libusb_claim_interface(handle, *each - '0') == 0;
            outcome = claimed ? '1' : '0';
        }
    }
    [[maybe_unused]] const auto written = ::write(client_ready, &outcome, 1);
    char start = 0;
    if (outcome == '1' && ::read(client_go, &start, 1) == 1)
        (void)libusb_claim_interface(handle, 0);
    for (;;)
        ::pause();
}();

// Starts this program again with `variables` (NAME=VALUE) added to its
// environment, `ready` and `go` (-1: none) as its descriptors 200 and 201.
// Its process id, or -1.
pid_t spawn_role(const std::vector<std::string>& variables, int ready, int go)
{
    std::vector<std::string> environment;
    for (char** each = environ; *each != nullptr; ++each)
        environment.emplace_back(*each);
    environment.insert(environment.end(), variables.begin(), variables.end());
    std::vector<char*> envp;
    for (std::string& each : environment)
        envp.push_back(each.data());
    envp.push_back(nullptr);
    char program[] = "/proc/self/exe";
    char* argv[] = {program, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready, client_ready);
    if (go >= 0)
        posix_spawn_file_actions_adddup2(&actions, go, client_go);
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, program, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? child : -1;
}

// Starts the client process above for the camera `serial`, with `ready`
// (written by the client) and `go` (read by it; -1: none) as its
// descriptors 200 and 201. Its process id, or -1.
pid_t spawn_client(const std::string& serial, const std::string& claims, int ready, int go)
{
    return spawn_role({fmt::format("{}={}", client_variable, serial), fmt::format("{}={}", client_claims_variable, claims)},
                      ready, go);
}

// What threads that open a camera, read its serial number and close it
// again, over and over, met.
struct churn_outcome {
    std::atomic<long> reads{0};
    std::atomic<long> failed{0};  // opens or reads that failed
    std::atomic<long> lost{0};    // reads without an answer 15 s after their submission
};

// Reads string descriptor `index` (a 263-byte control transfer, as a
// program that lists cameras sends for their serial numbers) on `handle`,
// handling the context's events meanwhile as libusb's own synchronous calls
// do. A read that is not back 15 s after its submission, with libusb's own
// 5 s timeout, is lost: it stays libusb's. (The timeout is that long because a
// camera's answer can take a second on a busy machine: it bounds a loss, not
// the camera's speed.)
void read_string_bounded(libusb_context* context, libusb_device_handle* handle, uint8_t index, churn_outcome& outcome)
{
    struct pending {
        std::array<unsigned char, LIBUSB_CONTROL_SETUP_SIZE + 255> bytes{};
        alignas(std::atomic_ref<int>::required_alignment) int completed = 0;
        libusb_transfer_status status = LIBUSB_TRANSFER_ERROR;
    };
    auto* read = new pending;
    libusb_fill_control_setup(read->bytes.data(), LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                              static_cast<uint16_t>((LIBUSB_DT_STRING << 8) | index), 0x0409, 255);
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    libusb_fill_control_transfer(
        transfer, handle, read->bytes.data(),
        [](libusb_transfer* done) {
            // Run by whichever thread handles the context's events, while
            // the submitter may be looking: the flag is stored last, with release.
            auto* finished = static_cast<pending*>(done->user_data);
            finished->status = done->status;
            std::atomic_ref<int>(finished->completed).store(1, std::memory_order_release);
        },
        read, 5000);
    if (libusb_submit_transfer(transfer) != 0) {
        libusb_free_transfer(transfer);
        delete read;
        ++outcome.failed;
        return;
    }
    const auto done = [&] { return std::atomic_ref<int>(read->completed).load(std::memory_order_acquire) != 0; };
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        timeval tv{0, 100'000};
        libusb_handle_events_timeout_completed(context, &tv, &read->completed);
    }
    if (!done()) {
        ++outcome.lost;
        return;
    }
    ++(read->status == LIBUSB_TRANSFER_COMPLETED ? outcome.reads : outcome.failed);
    libusb_free_transfer(transfer);
    delete read;
}

// `threads` threads open the camera, read its serial number zero to three
// times and close it again, for `duration`; one more keeps a file open and
// reads all along.
void churn(libusb_context* context, libusb_device* device, unsigned threads, std::chrono::milliseconds duration,
           churn_outcome& outcome)
{
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) != 0) {
        ++outcome.failed;
        return;
    }
    const auto until = std::chrono::steady_clock::now() + duration;
    std::vector<std::jthread> churning;
    for (unsigned t = 0; t < threads; ++t) {
        churning.emplace_back([&, t] {
            unsigned reads = t;
            while (std::chrono::steady_clock::now() < until) {
                libusb_device_handle* handle = nullptr;
                if (libusb_open(device, &handle) != 0) {
                    ++outcome.failed;
                    continue;
                }
                for (unsigned n = reads++ % 4; n > 0; --n)
                    read_string_bounded(context, handle, descriptor.iSerialNumber, outcome);
                libusb_close(handle);
            }
        });
    }
    churning.emplace_back([&] {
        libusb_device_handle* handle = nullptr;
        if (libusb_open(device, &handle) != 0) {
            ++outcome.failed;
            return;
        }
        while (std::chrono::steady_clock::now() < until)
            read_string_bounded(context, handle, descriptor.iSerialNumber, outcome);
        libusb_close(handle);
    });
}

// The churning process of the test below: this program started again with
// this variable set to "SERIAL MILLISECONDS THREADS" churns on that camera
// and writes "READS FAILED LOST" to descriptor 200.
constexpr const char* churn_variable = "ORV_USB_TEST_CHURN";

[[maybe_unused]] const bool churn_role = [] {
    const char* task = std::getenv(churn_variable);
    if (task == nullptr)
        return false;
    std::istringstream fields(task);
    std::string serial;
    long milliseconds = 0;
    unsigned threads = 0;
    fields >> serial >> milliseconds >> threads;
    churn_outcome outcome;
    libusb_context* context = nullptr;
    libusb_device* device = nullptr;
    // A process that cannot start says which step failed, after its figures.
    std::string not_started;
    if (const int initialised = libusb_init(&context); initialised != 0)
        not_started = fmt::format(" (libusb_init failed: {})", libusb_error_name(initialised));
    else if ((device = plain::find_by_serial(context, serial)) == nullptr)
        not_started = " (the device search did not find the camera)";
    if (not_started.empty())
        churn(context, device, threads, std::chrono::milliseconds(milliseconds), outcome);
    else
        ++outcome.failed;
    const std::string report = fmt::format("{} {} {}{}", outcome.reads.load(), outcome.failed.load(),
                                           outcome.lost.load(), not_started);
    [[maybe_unused]] const auto written = ::write(client_ready, report.data(), report.size());
    // Lost requests stay libusb's: no clean-up that would wait for them.
    std::_Exit(0);
}();

TEST_F(hotplug_test, FilesOpenedAndClosedFromManyThreadsAndProcessesLoseNoRequest)
{
    // Opens and closes of one camera from threads of several processes, each
    // open followed by a few serial-number reads, while other files of the
    // same processes stay open and read: the emulation ties each new file to
    // its connection and readiness FIFO while others of the same process
    // have just closed. Every open and read must be answered, and succeed (a
    // lost read waits for ever in libusb).
    open_camera();
    constexpr auto duration = 8s;
    constexpr unsigned threads = 4;
    constexpr int processes = 2;
    std::vector<std::pair<pid_t, int>> children;
    for (int i = 0; i < processes; ++i) {
        int report[2] = {-1, -1};
        ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
        const pid_t child = spawn_role(
            {fmt::format("{}={} {} {}", churn_variable, serial_,
                         std::chrono::duration_cast<std::chrono::milliseconds>(duration).count(), threads)},
            report[1], -1);
        ::close(report[1]);
        ASSERT_GT(child, 0);
        children.emplace_back(child, report[0]);
    }
    churn_outcome here;
    churn(context_, device_, threads, duration, here);
    long reads = here.reads, failed = here.failed, lost = here.lost;
    std::string reports = fmt::format("this process: {} {} {}", here.reads.load(), here.failed.load(), here.lost.load());
    for (const auto& [child, report] : children) {
        std::string text;
        pollfd readable{report, POLLIN, 0};
        std::array<char, 128> buffer{};
        for (ssize_t n = 0; ::poll(&readable, 1, 60'000) == 1 && (n = ::read(report, buffer.data(), buffer.size())) > 0;)
            text.append(buffer.data(), static_cast<size_t>(n));
        ::close(report);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        long child_reads = 0, child_failed = 1, child_lost = 0;
        std::istringstream(text) >> child_reads >> child_failed >> child_lost;
        reads += child_reads;
        failed += child_failed;
        lost += child_lost;
        reports += fmt::format("; process {}: {}", child, text.empty() ? "no report" : text);
    }
    std::printf("reads, failures and lost reads: %s\n", reports.c_str());
    EXPECT_EQ(lost, 0) << reports;
    EXPECT_EQ(failed, 0) << reports;
    EXPECT_GT(reads, 0);
}

/// The libraries of this process in the order the loader looks up a symbol.
std::vector<std::string> libraries_in_lookup_order()
{
    std::vector<std::string> names;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* found) {
            static_cast<std::vector<std::string>*>(found)->emplace_back(info->dlpi_name != nullptr ? info->dlpi_name : "");
            return 0;
        },
        &names);
    return names;
}

TEST(emulated_bus_process, TakesTurnsForUmockdevsTablesBeforeUmockdevsPreloadSeesAnOpenOrClose)
{
    // umockdev's preload changes its table of emulated files without a
    // lock: two opens at once in one process could leave a file tied to
    // nothing (its ioctls failing with ENOTTY) or to another file's
    // connection (its requests never reaped). The tests' wrapper puts the
    // turns library in front of it; it must come first in the lookup, or
    // its open and close would never be the ones called.
    const auto names = libraries_in_lookup_order();
    const auto named = [&](std::string_view part) {
        return std::find_if(names.begin(), names.end(),
                            [&](const std::string& name) { return name.find(part) != std::string::npos; });
    };
    const auto turns = named("preload_file_table_turns");
    const auto umockdev = named("libumockdev-preload");
    ASSERT_NE(umockdev, names.end()) << "not under umockdev's preload";
    ASSERT_NE(turns, names.end()) << "the turns library is not loaded (ORV_PRELOAD_TURNS)";
    EXPECT_LT(turns - names.begin(), umockdev - names.begin());
}

TEST_F(hotplug_test, AKilledProcessReleasesItsClaimsAtOnce)
{
    open_camera();
    int ready[2] = {-1, -1};
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t child = spawn_client(serial_, "02", ready[1], -1);
    ::close(ready[1]);
    pollfd wait_ready{ready[0], POLLIN, 0};
    char outcome = 0;
    const bool answered =
        child > 0 && ::poll(&wait_ready, 1, 30'000) == 1 && ::read(ready[0], &outcome, 1) == 1;
    ::close(ready[0]);
    if (!answered || outcome != '1') {
        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        FAIL() << "the client process could not claim interfaces 0 and 2";
    }
    EXPECT_EQ(libusb_claim_interface(handle_, 0), LIBUSB_ERROR_BUSY);

    // Killed holding both interfaces: the first claim after its end succeeds.
    ::kill(child, SIGKILL);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_EQ(libusb_claim_interface(handle_, 0), 0);
    EXPECT_EQ(libusb_claim_interface(handle_, 2), 0);
}

TEST_F(hotplug_test, AFileClosedWhileAProgramStartedMeanwhileRunsReleasesItsClaimsAtOnce)
{
    // A program started while a file is open (a service the test starts
    // again) does not hold that file: libusb opens it close-on-exec. Its
    // close releases its claims at once, whatever the program does meanwhile.
    open_camera();
    libusb_device_handle* second = nullptr;
    ASSERT_EQ(libusb_open(device_, &second), 0);
    ASSERT_EQ(libusb_claim_interface(second, 0), 0);
    int ready[2] = {-1, -1};
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    // A client for a camera that is not there: it reports so and waits.
    const pid_t child = spawn_client(serial_ + "-ABSENT", "", ready[1], -1);
    ::close(ready[1]);
    pollfd wait_ready{ready[0], POLLIN, 0};
    char outcome = 0;
    const bool started = child > 0 && ::poll(&wait_ready, 1, 30'000) == 1 && ::read(ready[0], &outcome, 1) == 1;
    ::close(ready[0]);
    libusb_close(second);
    const int claimed = libusb_claim_interface(handle_, 0);
    if (child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    ASSERT_TRUE(started);
    EXPECT_EQ(claimed, 0) << "the closed file still holds interface 0";
}

// How many sockets of this process listen on the Unix socket path `path`.
size_t listening_on(const std::string& path)
{
    std::vector<std::string> inodes;
    std::ifstream table("/proc/net/unix");
    std::string line;
    while (std::getline(table, line)) {
        // Num RefCount Protocol Flags Type St Inode Path; 00010000: listening.
        std::istringstream fields(line);
        std::string num, refs, protocol, flags, type, state, inode, bound;
        if (fields >> num >> refs >> protocol >> flags >> type >> state >> inode >> bound && bound == path &&
            flags == "00010000")
            inodes.push_back("socket:[" + inode + "]");
    }
    size_t count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code unreadable;
        const std::string target = std::filesystem::read_symlink(entry.path(), unreadable).string();
        count += std::ranges::find(inodes, target) != inodes.end() ? 1 : 0;
    }
    return count;
}

TEST_F(hotplug_test, FilesClosedAfterTheCameraLeftLeaveNothingOpenBehind)
{
    // A node forgets a closed file (its claims, URBs and readiness FIFO) at
    // its next ioctl. One whose camera left gets none after its last file
    // closes: it must not keep those files' FIFOs open in the test's
    // process for good, nor, once nothing can reach it, listen on its path.
    open_camera();
    const std::string node = fmt::format("/dev/bus/usb/{:03}/{:03}", cam_->bus_number(), cam_->device_address());
    const std::string fifo_path = shared_testbed().root_dir() + node;
    std::error_code unreadable;
    const std::string socket_path =
        std::filesystem::read_symlink(shared_testbed().root_dir() + "/ioctl" + node, unreadable).string();
    ASSERT_EQ(listening_on(socket_path), 1u) << socket_path;
    libusb_device_handle* second = nullptr;
    ASSERT_EQ(libusb_open(device_, &second), 0);
    ASSERT_EQ(libusb_claim_interface(second, 0), 0);
    const size_t while_open = descriptors_on(fifo_path);
    shared_testbed().unplug(*cam_);
    libusb_close(second);
    libusb_close(std::exchange(handle_, nullptr));

    // Nothing is left, not even the emulation's own end of the FIFO that was
    // at the node's path: nothing can open that one any more.
    size_t left = descriptors_on(fifo_path);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (left > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        left = descriptors_on(fifo_path);
    }
    EXPECT_EQ(left, 0u) << while_open << " descriptors on the node's FIFOs while its two files were open";
    EXPECT_FALSE(std::filesystem::exists(fifo_path)) << "the node of a camera that left still opens";

    // The next camera plugged in finds the node unreachable.
    camera& next = shared_testbed().add_camera({.serial_number = serial_ + "-NEXT"});
    size_t listening = listening_on(socket_path);
    const auto stop_deadline = std::chrono::steady_clock::now() + 30s;
    while (listening != 0 && std::chrono::steady_clock::now() < stop_deadline) {
        std::this_thread::sleep_for(10ms);
        listening = listening_on(socket_path);
    }
    EXPECT_EQ(listening, 0u) << socket_path;
    shared_testbed().unplug(next);
}

TEST_F(hotplug_test, ACameraPluggedInOftenWhileAFileStaysOpenOnItsFirstNode)
{
    // A file left open on a camera's first node keeps that node served. The
    // camera comes back at the same address every 126 plug-ins, and on the
    // same serving testbed every 504: umockdev aborted the program there
    // ("custom_handlers.contains (dev)"). Three uevents a plug-in: on a
    // loaded machine libusb's reading thread fell eleven behind, and umockdev
    // aborted the program at the next (the bus now waits for it to read).
    open_camera();
    const uint8_t first_address = cam_->device_address();
    constexpr int plug_ins = 510;
    int failed = 0;
    for (int i = 0; i < plug_ins; ++i) {
        shared_testbed().unplug(*cam_);
        failed += shared_testbed().replug(*cam_) ? 0 : 1;
    }
    EXPECT_EQ(failed, 0) << "of " << plug_ins << " plug-ins; first address " << int{first_address};
    libusb_close(std::exchange(handle_, nullptr));
}

TEST_F(hotplug_test, ACameraAtTheAddressOfOneThatLeftLeavesTheOldFilesRequestsToIt)
{
    // A file stays open on a camera that left, with a request that the
    // departure ended and that nobody has reaped yet. Addresses come round
    // every 126 plug-ins: a file of the same process opened on the camera
    // that now has the address (same path) must not take over the old file's
    // readiness, or the old file never learns that its request ended.
    open_camera();
    const uint8_t address = cam_->device_address();
    ASSERT_EQ(libusb_claim_interface(handle_, 0), 0);
    std::array<uint8_t, 1024> answer{};
    transfer_result ended;
    libusb_transfer* waiting = libusb_alloc_transfer(0);
    libusb_fill_bulk_transfer(waiting, handle_, u3v::control_in_endpoint, answer.data(), answer.size(),
                              &transfer_result::finished, &ended, 0);
    ASSERT_EQ(libusb_submit_transfer(waiting), 0);
    shared_testbed().unplug(*cam_);

    camera& next = shared_testbed().add_camera({.serial_number = serial_ + "-AGAIN"});
    for (int plug_ins = 0; plug_ins < 130 && next.device_address() != address; ++plug_ins) {
        shared_testbed().unplug(next);
        ASSERT_TRUE(shared_testbed().replug(next));
    }
    ASSERT_EQ(next.device_address(), address);
    // Opened (and its serial number read) through a context of its own, so
    // that nothing reaps the old file's request meanwhile.
    libusb_context* other_context = nullptr;
    ASSERT_EQ(libusb_init(&other_context), 0);
    libusb_device* other_device = plain::find_by_serial(other_context, serial_ + "-AGAIN");
    libusb_device_handle* other = nullptr;
    EXPECT_NE(other_device, nullptr);
    if (other_device != nullptr) {
        EXPECT_EQ(libusb_open(other_device, &other), 0);
        libusb_unref_device(other_device);
    }

    EXPECT_TRUE(handle_events_until([&] { return ended.done; }, 10s)) << "the old file's request was lost";
    EXPECT_EQ(ended.status, LIBUSB_TRANSFER_NO_DEVICE);
    if (ended.done)
        libusb_free_transfer(waiting);  // else still libusb's: left to it
    if (other != nullptr)
        libusb_close(other);
    libusb_exit(other_context);
    shared_testbed().unplug(next);
}

// A uevent listener of the bus of its own, as a udev monitor opens one (the
// preload binds it in the testbed's root), which reads only when asked to.
class uevent_listener {
public:
    uevent_listener() : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT))
    {
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = 1;
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~uevent_listener()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    uevent_listener(const uevent_listener&) = delete;
    uevent_listener& operator=(const uevent_listener&) = delete;

    bool bound() const { return bound_; }

    /// Whether its queue takes no more event (looked at from outside, as a
    /// sender sees it: nothing is sent).
    bool full() const
    {
        sockaddr_un self{};
        socklen_t length = sizeof(self);
        if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&self), &length) != 0 || self.sun_family != AF_UNIX)
            return false;
        const int probe = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        pollfd room{probe, POLLOUT, 0};
        const bool is_full = probe >= 0 && ::connect(probe, reinterpret_cast<const sockaddr*>(&self), length) == 0 &&
                             ::poll(&room, 1, 0) == 0;
        if (probe >= 0)
            ::close(probe);
        return is_full;
    }

    /// The action of the next event ("add", "remove"), waiting up to `limit`;
    /// empty when none came.
    std::string next_action(std::chrono::milliseconds limit)
    {
        pollfd readable{fd_, POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(limit.count())) != 1)
            return {};
        std::array<char, 8192> message{};
        const ssize_t got = ::recv(fd_, message.data(), message.size(), 0);
        if (got <= 0)
            return {};
        // NUL-separated KEY=value properties after a header.
        const std::string_view text(message.data(), static_cast<size_t>(got));
        constexpr std::string_view key = "ACTION=";
        for (size_t at = 0; at < text.size();) {
            const size_t end = std::min(text.find('\0', at), text.size());
            if (text.substr(at, end - at).starts_with(key))
                return std::string(text.substr(at + key.size(), end - at - key.size()));
            at = end + 1;
        }
        return "(no action)";
    }

private:
    int fd_ = -1;
    bool bound_ = false;
};

TEST_F(hotplug_test, AListenerThatFallsBehindHoldsUpThePlugInsAndLosesNoEvent)
{
    // A process of the bus whose reading thread gets no processor for a
    // while (a loaded machine) has its uevents queue up. Its socket takes
    // eleven; umockdev aborted the whole program at the twelfth (the plug-in
    // test above did so under load). The bus waits until the listener reads
    // instead, and every event reaches it in order.
    open_camera();
    uevent_listener late;
    ASSERT_TRUE(late.bound());
    constexpr int plug_ins = 10;  // three events each: far more than the queue takes
    std::atomic<int> plugged_in{0};
    std::jthread plugging([&] {
        for (int i = 0; i < plug_ins; ++i) {
            shared_testbed().unplug(*cam_);
            plugged_in += shared_testbed().replug(*cam_) ? 1 : 0;
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!late.full() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(late.full()) << "the listener's queue never filled";
    std::this_thread::sleep_for(200ms);  // the plug-ins stay held up meanwhile
    EXPECT_LT(plugged_in, plug_ins);

    std::vector<std::string> expected;
    for (int i = 0; i < plug_ins; ++i)
        expected.insert(expected.end(), {"remove", "add", "add"});  // "add" again once the device is complete
    std::vector<std::string> actions;
    for (std::string action; actions.size() < expected.size() && !(action = late.next_action(30s)).empty();)
        actions.push_back(action);
    plugging.join();
    EXPECT_EQ(actions, expected);
    EXPECT_EQ(plugged_in, plug_ins);
    libusb_close(std::exchange(handle_, nullptr));
}

// How many sockets this process holds.
size_t sockets_held()
{
    size_t count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code unreadable;
        count += std::filesystem::read_symlink(entry.path(), unreadable).string().starts_with("socket:") ? 1 : 0;
    }
    return count;
}

TEST_F(hotplug_test, OpensThatFailBecauseTheCameraLeftLeaveNothingOpenBehind)
{
    // A program tries to open a camera that has just left (its path from a
    // device list read before): each open fails, as on a real machine. The
    // umockdev preload kept a socket and a row of its table of 50 wrapped
    // descriptors for each such failure, and a long test with cameras coming
    // and going ended with the test program aborted by that table's overflow.
    open_camera();
    const std::string node = fmt::format("/dev/bus/usb/{:03}/{:03}", cam_->bus_number(), cam_->device_address());
    shared_testbed().unplug(*cam_);
    libusb_close(std::exchange(handle_, nullptr));
    const size_t before = sockets_held();
    constexpr int failed_opens = 20;  // fewer than the table's rows: the program stays
    for (int i = 0; i < failed_opens; ++i) {
        const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_EQ(fd, -1) << node << " still opens after its camera left";
        if (fd >= 0)
            ::close(fd);
    }
    size_t held = sockets_held();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (held > before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        held = sockets_held();
    }
    EXPECT_LE(held, before) << failed_opens << " failed opens of " << node;
}

// Whether a thread of process `pid` waits in recvfrom(2), as a thread does
// inside an emulated ioctl while the emulation has not answered it.
bool waits_in_recvfrom(pid_t pid)
{
    constexpr std::string_view recvfrom_call = "45 ";  // its number on x86-64, first in /proc/.../syscall
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid), error)) {
        std::string call;
        std::getline(std::ifstream(task.path() / "syscall"), call);
        if (call.starts_with(recvfrom_call))
            return true;
    }
    return false;
}

TEST_F(hotplug_test, AProcessStoppedInTheMiddleOfARequestHoldsUpNoOtherCamera)
{
    // The emulation copies an ioctl's argument from the client's process and
    // its answer back, and waits for that process meanwhile. A process that
    // stops there (descheduled on a loaded machine, stopped, traced) holds
    // up the requests of its own file's camera at most, never those of the
    // other cameras.
    open_camera();
    const std::string stopped_serial = serial_ + "-STOPPED";
    camera& stopped_camera = shared_testbed().add_camera({.serial_number = stopped_serial});
    int ready[2] = {-1, -1};
    int go[2] = {-1, -1};
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    const pid_t child = spawn_client(stopped_serial, "", ready[1], go[0]);
    ::close(ready[1]);
    ::close(go[0]);
    const auto end_child = [&] {
        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        ::close(ready[0]);
        ::close(go[1]);
        shared_testbed().unplug(stopped_camera);
    };
    pollfd wait_ready{ready[0], POLLIN, 0};
    char outcome = 0;
    const bool opened = child > 0 && ::poll(&wait_ready, 1, 30'000) == 1 &&
                        ::read(ready[0], &outcome, 1) == 1 && outcome == '1';
    if (!opened) {
        end_child();
        FAIL() << "the client process could not open its camera";
    }

    // The child's claim reaches the emulation while it stands still; the
    // child stops before the emulation asks it for the claim's argument.
    bool claim_sent = false;
    {
        const auto still = shared_testbed().hold_still();
        [[maybe_unused]] const auto written = ::write(go[1], "g", 1);
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!claim_sent && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
            claim_sent = waits_in_recvfrom(child);
        }
        ::kill(child, SIGSTOP);
    }

    // A request to the other camera, from this process, while the child stays stopped.
    std::atomic<bool> answered{false};
    std::jthread request([&] {
        std::array<uint8_t, 2> status{};
        const int result = libusb_control_transfer(handle_, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_STATUS, 0, 0,
                                                   status.data(), status.size(), 60'000);
        answered = result == static_cast<int>(status.size());
    });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!answered && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    const bool answered_while_stopped = answered;
    end_child();
    request.join();
    EXPECT_TRUE(claim_sent);
    EXPECT_TRUE(answered_while_stopped) << "the other camera waited for the stopped process";
    EXPECT_TRUE(answered);
}
} // namespace
} // namespace usb_camera::testing

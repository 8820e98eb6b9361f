// The event thread's loop: keeps handling events, pauses after failures and
// stops on request.
#include "libusb_wrapper/event_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(event_loop, runs_until_stop_and_reports_each_failure)
{
    std::vector<int> failures;
    std::stop_source stop;
    int calls = 0;
    const std::vector<int> results{0, -1, 3, -7, 0};
    libusb_wrapper::run_event_loop(
        stop.get_token(),
        [&] {
            const int result = results[static_cast<std::size_t>(calls++)];
            if (calls == static_cast<int>(results.size()))
                stop.request_stop();
            return result;
        },
        [&](int result) { failures.push_back(result); }, 0ms);
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(failures, (std::vector<int>{-1, -7}));
}

TEST(event_loop, pauses_after_a_failure_instead_of_spinning)
{
    // A handler that always fails, with a pause far longer than the test:
    // only the stop request may end the pause, after exactly one call.
    std::atomic<int> calls{0};
    std::atomic<int> failures{0};
    std::jthread loop([&](std::stop_token stop) {
        libusb_wrapper::run_event_loop(
            stop, [&] { return ++calls, -1; }, [&](int) { ++failures; }, std::chrono::hours(1));
    });
    while (failures.load() == 0)
        std::this_thread::yield();
    std::this_thread::sleep_for(20ms);
    loop.request_stop();
    loop.join();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(failures.load(), 1);
}

TEST(event_loop, a_stop_requested_before_the_start_runs_nothing)
{
    std::stop_source stop;
    stop.request_stop();
    int calls = 0;
    libusb_wrapper::run_event_loop(
        stop.get_token(), [&] { return ++calls; }, [](int) {}, 0ms);
    EXPECT_EQ(calls, 0);
}

} // namespace

// Host-side cost of the event path: one bulk completion handled and
// resubmitted, and one event packet checked. libusb's submit and cancel are
// replaced by recorders so that only the queue's own work is measured.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "libusb_wrapper/bulk_queue.h"
#include "libusb_wrapper/device.h"
#include "u3v_device/event_channel_base.h"

namespace {

std::vector<libusb_transfer*> first_submissions;
std::atomic<std::size_t> cancels{0};

int record_submit(libusb_transfer* transfer)
{
    if (std::find(first_submissions.begin(), first_submissions.end(), transfer) == first_submissions.end())
        first_submissions.push_back(transfer);
    return 0;
}

int record_cancel(libusb_transfer*)
{
    ++cancels;
    return 0;
}

void bulk_queue_completion(benchmark::State& state)
{
    first_submissions.clear();
    cancels = 0;
    libusb_wrapper::device no_handle;
    std::size_t delivered = 0;
    libusb_wrapper::bulk_queue queue(
        no_handle, 0x81, [&](std::span<const std::uint8_t> data) { delivered += data.size(); },
        {&record_submit, &record_cancel});
    if (queue.configure(static_cast<std::size_t>(state.range(0)), 1024)) {
        state.SkipWithError("configure failed");
        return;
    }
    const std::vector<libusb_transfer*> transfers = first_submissions;
    std::size_t next = 0;
    for (auto _ : state) {
        libusb_transfer* transfer = transfers[next];
        next = (next + 1) % transfers.size();
        transfer->status = LIBUSB_TRANSFER_COMPLETED;
        transfer->actual_length = 64;
        queue.finish_transfer(transfer);
    }
    benchmark::DoNotOptimize(delivered);

    // Play libusb for the stop: every cancelled transfer ends cancelled.
    std::jthread stopper([&] { queue.stop(); });
    while (cancels.load() < transfers.size())
        std::this_thread::yield();
    for (auto* transfer : transfers) {
        transfer->status = LIBUSB_TRANSFER_CANCELLED;
        queue.finish_transfer(transfer);
    }
}
BENCHMARK(bulk_queue_completion)->Arg(3)->Arg(16);

void event_packet_check(benchmark::State& state)
{
    std::vector<std::uint8_t> packet{0x55, 0x33, 0x56, 0x45, 0, 0, 0x00, 0x0C};
    packet.resize(static_cast<std::size_t>(state.range(0)), 0);
    for (auto _ : state) {
        auto event = u3vdrv::impl::event_channel_base::inspect_event_data_packet(packet);
        benchmark::DoNotOptimize(event);
    }
}
BENCHMARK(event_packet_check)->Arg(24)->Arg(1024);

} // namespace

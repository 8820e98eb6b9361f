// Synchronous transfers on top of libusb's asynchronous ones: a heap copy
// submitted, a bounded wait, cancellation by deadline or by the process's
// stop, and transfers left to libusb when it does not give them back.
#include "libusb_wrapper/sync_transfer.h"

#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "gds_helper/log/log.h"

namespace libusb_wrapper {

namespace {

namespace sync_log_level = gds_helper::log::level;
constexpr int sync_log_channel = gds_helper::log::channel::def;

// Past the transfer's own timeout: libusb's timer ends the transfer well
// before; the waiter cancels it itself only when that timer is not served.
constexpr std::chrono::milliseconds deadline_margin{1000};
// How long a cancelled transfer may take to come back before it is left to
// libusb: a cancellation comes back at the event thread's next round. Short
// enough for a stop that interrupts transfers to finish within its bound.
constexpr std::chrono::milliseconds cancel_bound{500};

thread_local bool handles_events = false;

// One run of a synchronous transfer: shared by the waiter, the completion
// callback and the registry. While libusb owns the transfer the run holds
// itself (held_by_libusb), so the callback always finds it, also after the
// waiter has given up; the callback (or the device handle's close) lets go.
struct transfer_run {
    std::mutex mutex;
    std::condition_variable ended_signal;
    bool ended = false;       // the callback ran
    bool interrupted = false; // cancelled by interrupt_synchronous_transfers
    std::shared_ptr<transfer_run> held_by_libusb;
    libusb_device_handle* handle = nullptr;
    transfer_ptr transfer; // libusb's between submission and callback
    std::vector<unsigned char> buffer;
};

// Every run a waiter waits on, and the runs left to libusb (by their handle,
// for release_abandoned_transfers). Never destroyed: a late completion may
// come while the process exits.
struct run_registry {
    std::mutex mutex;
    bool interrupting = false;
    std::vector<std::shared_ptr<transfer_run>> waited;
    std::vector<std::weak_ptr<transfer_run>> abandoned;
};

run_registry& registry()
{
    static auto* runs = new run_registry;
    return *runs;
}

void LIBUSB_CALL on_run_end(libusb_transfer* transfer) noexcept
{
    auto* run = static_cast<transfer_run*>(transfer->user_data);
    // Declared first, so it goes after the unlock: when the waiter has given
    // up, the run (and with it this transfer, which libusb allows inside its
    // callback) goes here.
    std::shared_ptr<transfer_run> last;
    std::lock_guard lock(run->mutex);
    run->ended = true;
    last = std::move(run->held_by_libusb);
    run->ended_signal.notify_one();
}

int to_libusb_error(int transfer_status) noexcept
{
    switch (transfer_status) {
    case LIBUSB_TRANSFER_COMPLETED: return LIBUSB_SUCCESS;
    case LIBUSB_TRANSFER_TIMED_OUT: return LIBUSB_ERROR_TIMEOUT;
    case LIBUSB_TRANSFER_STALL: return LIBUSB_ERROR_PIPE;
    case LIBUSB_TRANSFER_OVERFLOW: return LIBUSB_ERROR_OVERFLOW;
    case LIBUSB_TRANSFER_NO_DEVICE: return LIBUSB_ERROR_NO_DEVICE;
    default: return LIBUSB_ERROR_IO;
    }
}

bool is_device_to_host(const libusb_transfer& transfer) noexcept
{
    if (transfer.type == LIBUSB_TRANSFER_TYPE_CONTROL)
        return (transfer.buffer[0] & LIBUSB_ENDPOINT_IN) != 0;
    return (transfer.endpoint & LIBUSB_ENDPOINT_IN) != 0;
}

// Where an IN transfer's bytes start in its buffer.
std::size_t data_offset(const libusb_transfer& transfer) noexcept
{
    return transfer.type == LIBUSB_TRANSFER_TYPE_CONTROL ? LIBUSB_CONTROL_SETUP_SIZE : 0;
}

// The run libusb is given for `described`: a transfer and buffer of its own
// with the caller's setup and data. Empty when there is no memory.
std::shared_ptr<transfer_run> make_run(const libusb_transfer& described)
{
    auto run = std::make_shared<transfer_run>();
    run->transfer = allocate_transfer();
    if (!run->transfer)
        return {};
    run->buffer.assign(described.buffer, described.buffer + described.length);
    libusb_transfer& submitted = *run->transfer;
    submitted.dev_handle = described.dev_handle;
    submitted.flags = described.flags & (LIBUSB_TRANSFER_SHORT_NOT_OK | LIBUSB_TRANSFER_ADD_ZERO_PACKET);
    submitted.endpoint = described.endpoint;
    submitted.type = described.type;
    submitted.timeout = described.timeout != 0 ? described.timeout : unlimited_timeout_cap_ms;
    submitted.length = described.length;
    submitted.buffer = run->buffer.data();
    submitted.callback = &on_run_end;
    submitted.user_data = run.get();
    run->handle = described.dev_handle;
    return run;
}

// Submits the run unless transfers are interrupted; registered as waited
// on while it is libusb's.
int submit(const std::shared_ptr<transfer_run>& run)
{
    run_registry& runs = registry();
    std::lock_guard lock(runs.mutex);
    if (runs.interrupting)
        return LIBUSB_ERROR_INTERRUPTED;
    run->held_by_libusb = run;
    if (const int submitted = libusb_submit_transfer(run->transfer.get()); submitted != LIBUSB_SUCCESS) {
        run->held_by_libusb.reset();
        return submitted;
    }
    runs.waited.push_back(run);
    return LIBUSB_SUCCESS;
}

// The waiter is done with the run; one libusb did not give back is kept
// by its handle until the handle closes.
void unregister(const std::shared_ptr<transfer_run>& run, bool abandoned)
{
    run_registry& runs = registry();
    std::lock_guard lock(runs.mutex);
    std::erase(runs.waited, run);
    std::erase_if(runs.abandoned, [](const std::weak_ptr<transfer_run>& left) { return left.expired(); });
    if (abandoned)
        runs.abandoned.push_back(run);
}

struct wait_outcome {
    bool ended = false;       // libusb gave the transfer back
    bool interrupted = false; // by interrupt_synchronous_transfers
};

// Waits for the run's callback until `deadline`, or until the stop
// interrupts it; a transfer not ended by then is cancelled (unless the stop
// did already) and waited for at most cancel_bound more.
wait_outcome wait_for_end(transfer_run& run, std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(run.mutex);
    run.ended_signal.wait_until(lock, deadline, [&run] { return run.ended || run.interrupted; });
    const bool interrupted = run.interrupted;
    if (!run.ended) {
        lock.unlock();
        if (!interrupted)
            (void)libusb_cancel_transfer(run.transfer.get());
        lock.lock();
        run.ended_signal.wait_for(lock, cancel_bound, [&run] { return run.ended; });
    }
    return {run.ended, interrupted};
}

const char* type_name(unsigned char type) noexcept
{
    switch (type) {
    case LIBUSB_TRANSFER_TYPE_CONTROL: return "control";
    case LIBUSB_TRANSFER_TYPE_BULK: return "bulk";
    case LIBUSB_TRANSFER_TYPE_INTERRUPT: return "interrupt";
    default: return "other";
    }
}

} // namespace

void transfer_free::operator()(libusb_transfer* transfer) const noexcept
{
    libusb_free_transfer(transfer);
}

transfer_ptr allocate_transfer() noexcept
{
    return transfer_ptr(libusb_alloc_transfer(0));
}

void mark_event_thread() noexcept
{
    handles_events = true;
}

int run_to_completion(libusb_transfer& transfer)
{
    if (handles_events)
        return LIBUSB_ERROR_BUSY;
    if (transfer.length < 0 || (transfer.length > 0 && transfer.buffer == nullptr) || transfer.num_iso_packets != 0 ||
        (transfer.type == LIBUSB_TRANSFER_TYPE_CONTROL && transfer.length < static_cast<int>(LIBUSB_CONTROL_SETUP_SIZE)))
        return LIBUSB_ERROR_INVALID_PARAM;
    std::shared_ptr<transfer_run> run;
    try {
        run = make_run(transfer);
    } catch (const std::bad_alloc&) {
    }
    if (!run)
        return LIBUSB_ERROR_NO_MEM;
    // libusb writes only the status and length of its transfer: these are
    // read from it also while it is libusb's.
    const libusb_transfer& submitted = *run->transfer;
    const auto started = std::chrono::steady_clock::now();
    if (const int result = submit(run); result != LIBUSB_SUCCESS)
        return result;

    const wait_outcome waited =
        wait_for_end(*run, started + std::chrono::milliseconds(submitted.timeout) + deadline_margin);
    const bool ended = waited.ended;
    const bool by_stop = waited.interrupted;
    unregister(run, !ended);

    if (!ended) {
        GDS_LOG(sync_log_level::warn, sync_log_channel,
                "A synchronous {} transfer of {} bytes on endpoint {:#04x} (timeout {} ms) did not come back from "
                "libusb {} ms after it was cancelled{}; it is left to libusb, and freed when libusb gives it back or its "
                "device is closed.",
                type_name(submitted.type), submitted.length, submitted.endpoint, submitted.timeout,
                cancel_bound.count(), by_stop ? " for the stop" : " at its deadline");
        transfer.actual_length = 0;
        transfer.status = by_stop ? LIBUSB_TRANSFER_CANCELLED : LIBUSB_TRANSFER_TIMED_OUT;
        return by_stop ? LIBUSB_ERROR_INTERRUPTED : LIBUSB_ERROR_TIMEOUT;
    }
    // Ended: libusb is done with the run, which is the waiter's alone now.
    const int received =
        std::clamp(submitted.actual_length, 0, submitted.length - static_cast<int>(data_offset(submitted)));
    transfer.actual_length = received;
    transfer.status = submitted.status;
    if (is_device_to_host(transfer) && received > 0)
        std::memcpy(transfer.buffer + data_offset(transfer), run->buffer.data() + data_offset(submitted),
                    static_cast<std::size_t>(received));
    if (submitted.status == LIBUSB_TRANSFER_CANCELLED)
        return by_stop ? LIBUSB_ERROR_INTERRUPTED : LIBUSB_ERROR_TIMEOUT;
    return to_libusb_error(submitted.status);
}

void interrupt_synchronous_transfers() noexcept
{
    run_registry& runs = registry();
    std::lock_guard lock(runs.mutex);
    runs.interrupting = true;
    for (const std::shared_ptr<transfer_run>& run : runs.waited) {
        // Marked before the cancellation: a cancellation that ends the
        // transfer at once would otherwise wake its waiter with no mark, and
        // the stop would be reported as the transfer's timeout.
        {
            std::lock_guard run_lock(run->mutex);
            run->interrupted = true;
            run->ended_signal.notify_one();
        }
        // Registered runs are still the waiter's: their transfers exist.
        (void)libusb_cancel_transfer(run->transfer.get());
    }
}

void resume_synchronous_transfers() noexcept
{
    run_registry& runs = registry();
    std::lock_guard lock(runs.mutex);
    runs.interrupting = false;
}

void await_abandoned_transfers(libusb_device_handle* handle, std::chrono::milliseconds bound) noexcept
{
    const auto left_of_handle = [handle] {
        run_registry& runs = registry();
        std::lock_guard lock(runs.mutex);
        std::size_t left = 0;
        for (const std::weak_ptr<transfer_run>& each : runs.abandoned)
            if (const std::shared_ptr<transfer_run> run = each.lock(); run && run->handle == handle) {
                std::lock_guard run_lock(run->mutex);
                left += run->held_by_libusb != nullptr;
            }
        return left;
    };
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (left_of_handle() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void release_abandoned_transfers(libusb_device_handle* handle) noexcept
{
    std::vector<std::shared_ptr<transfer_run>> released;
    {
        run_registry& runs = registry();
        std::lock_guard lock(runs.mutex);
        std::erase_if(runs.abandoned, [&](const std::weak_ptr<transfer_run>& left) {
            const std::shared_ptr<transfer_run> run = left.lock();
            if (!run)
                return true;
            if (run->handle != handle)
                return false;
            std::lock_guard run_lock(run->mutex);
            if (run->held_by_libusb)
                released.push_back(std::move(run->held_by_libusb));
            return true;
        });
    }
    if (!released.empty())
        GDS_LOG(sync_log_level::info, sync_log_channel,
                "{} synchronous transfer(s) left to libusb freed with the close of their device's handle.",
                released.size());
    // Freed here, outside the locks.
}

std::size_t transfers_left_to_libusb() noexcept
{
    run_registry& runs = registry();
    std::lock_guard lock(runs.mutex);
    std::size_t left = 0;
    for (const std::weak_ptr<transfer_run>& each : runs.abandoned)
        if (const std::shared_ptr<transfer_run> run = each.lock()) {
            std::lock_guard run_lock(run->mutex);
            left += run->held_by_libusb != nullptr;
        }
    return left;
}

} // namespace libusb_wrapper

// Self-resubmitting bulk IN transfers and their orderly stop.
#include "libusb_wrapper/bulk_queue.h"

#include <algorithm>
#include <climits>

#include <fmt/format.h>

#include "gds_helper/log/log.h"
#include "libusb_wrapper/device.h"
#include "libusb_wrapper/escaped_exception.h"
#include "gds_helper/error_code_format.h"
#include "libusb_wrapper/libusb_error.h"
#include "libusb_wrapper/transfer_status.h"

namespace libusb_wrapper {

namespace {

namespace level = gds_helper::log::level;
constexpr int log_channel = gds_helper::log::channel::def;

constexpr std::uint8_t request_type_endpoint_out = 0x02;
constexpr std::uint8_t request_set_feature = 0x03;
constexpr std::uint16_t feature_endpoint_halt = 0;
constexpr unsigned halt_timeout_ms = 1000;

} // namespace

// Submits nothing: the queue stays idle, with running_ false, until configure succeeds in
// allocating its transfers.
bulk_queue::bulk_queue(device& dev, std::uint8_t endpoint_address, completion_callback callback, transfer_ops ops)
    : callback_(std::move(callback)), device_(&dev), endpoint_address_(endpoint_address), ops_(ops)
{
}

// entries_ owns the transfers and buffers libusb works on, so they must all have come back before
// the members go; this can block.
bulk_queue::~bulk_queue()
{
    stop();
}

std::error_code bulk_queue::configure(std::size_t count, std::size_t size)
{
    // libusb takes the length as an int, so a larger size would be cut by the cast below.
    if (size > static_cast<std::size_t>(INT_MAX))
        return std::make_error_code(std::errc::invalid_argument);
    // Freeing transfers that are still in flight would hand libusb freed memory.
    stop();

    // Held through the submissions: a transfer that completes at once waits in finish_transfer
    // until its entry is listed in in_flight_.
    std::lock_guard lock(mutex_);
    device_gone_ = false;
    // These are pointers into entries_, so they go before the entries do.
    in_flight_.clear();
    entries_.clear();
    // Sized once and not grown afterwards: in_flight_ keeps the addresses of the entries.
    entries_.resize(count);
    for (auto& entry : entries_) {
        entry.buffer.assign(size, 0);
        entry.transfer.reset(libusb_alloc_transfer(0));
        // running_ is still false and nothing has been submitted, so the entries can simply be
        // dropped.
        if (!entry.transfer) {
            entries_.clear();
            return std::make_error_code(std::errc::not_enough_memory);
        }
        // The queue itself is the user_data that on_transfer_done casts back; the final 0 means no
        // timeout, so an idle endpoint keeps its transfers waiting.
        libusb_fill_bulk_transfer(entry.transfer.get(), device_->native_handle(), endpoint_address_,
                                  entry.buffer.data(), static_cast<int>(size), &bulk_queue::on_transfer_done, this,
                                  0);
    }
    // Set before submitting, so that after a failure halfway a later stop still cancels the
    // transfers that did go out.
    running_ = true;
    for (auto& entry : entries_) {
        const int result = queue_transfer_entry(entry);
        if (result < 0)
            return libusb_error_to_errc(result);
    }
    return {};
}

int bulk_queue::queue_transfer_entry(transfer_entry& entry)
{
    const int result = ops_.submit(entry.transfer.get());
    if (result < 0) {
        GDS_LOG(level::warn, log_channel, "libusb_submit_transfer returned with: {}", result);
        return result;
    }
    // Reusing the slot a completion emptied keeps the list no longer than the number of entries:
    // with {A, null, C}, B goes into the middle.
    const auto free_slot = std::find(in_flight_.begin(), in_flight_.end(), nullptr);
    if (free_slot != in_flight_.end())
        *free_slot = &entry;
    else
        in_flight_.push_back(&entry);
    return result;
}

void LIBUSB_CALL bulk_queue::on_transfer_done(libusb_transfer* transfer) noexcept
{
    try {
        static_cast<bulk_queue*>(transfer->user_data)->finish_transfer(transfer);
    } catch (...) {
        log_escaped_exception("Bulk transfer completion");
    }
}

void bulk_queue::finish_transfer(libusb_transfer* transfer)
{
    const transfer_status status = get_transfer_status(*transfer);
    // Apart from logging, the switch only notes a lost device; whether to deliver, count down or
    // resubmit is decided below, under the mutex.
    switch (status) {
    case transfer_status::completed: break;
    case transfer_status::cancelled:
        GDS_LOG(level::trace, log_channel, "libusb transfer {} cancelled", fmt::ptr(transfer));
        break;
    case transfer_status::stall:
        GDS_LOG(level::trace, log_channel, "libusb transfer {} finished with STALL", fmt::ptr(transfer));
        break;
    case transfer_status::no_device: device_gone_ = true; break;
    default:
        GDS_LOG(level::warn, log_channel, "libusb transfer {} finished with: {}", fmt::ptr(transfer),
                static_cast<int>(transfer->status));
        break;
    }

    std::lock_guard lock(mutex_);
    const auto slot = std::find_if(in_flight_.begin(), in_flight_.end(), [transfer](const transfer_entry* entry) {
        return entry != nullptr && entry->transfer.get() == transfer;
    });
    if (slot == in_flight_.end()) {
        GDS_LOG(level::warn, log_channel, "Failed to find transfer_entry for libusb_transfer {}", fmt::ptr(transfer));
        return;
    }
    transfer_entry& entry = **slot;
    *slot = nullptr;

    // Comes before the cancelling check, so data that arrived before a cancel took effect still
    // reaches the callback during a stop.
    if (status == transfer_status::completed && callback_)
        deliver(*transfer);
    // Checked before device_gone_: a stop counted this entry, and without its count_down it would
    // wait forever, even with the device unplugged.
    if (entry.cancelling) {
        if (stop_latch_)
            stop_latch_->count_down();
        return;
    }
    if (device_gone_)
        return;
    // If this submission fails, the entry is only logged and stays out of in_flight_, so the queue
    // runs with one transfer fewer until the next configure.
    if (running_)
        queue_transfer_entry(entry);
    else
        GDS_LOG(level::warn, log_channel, "libusb transfer {} done", fmt::ptr(transfer));
}

void bulk_queue::deliver(const libusb_transfer& transfer) noexcept
{
    // The span covers the bytes received, not the whole buffer: 100 of 512 gives 100, and a
    // negative length gives an empty span. It is valid only during the callback, since the buffer
    // is then reused.
    const std::span<const std::uint8_t> data(transfer.buffer,
                                             static_cast<std::size_t>(std::max(transfer.actual_length, 0)));
    // The transfer is submitted again whatever the callback does: one failing
    // packet must not shrink the queue.
    try {
        callback_(data);
    } catch (...) {
        log_escaped_exception("Completion callback of a bulk transfer");
    }
}

void bulk_queue::stop()
{
    // A cheap check without the lock; the one under the mutex decides.
    if (!running_)
        return;
    std::latch* latch = nullptr;
    {
        std::lock_guard lock(mutex_);
        // A concurrent stop got here first and is waiting already.
        if (!running_)
            return;
        running_ = false;
        std::ptrdiff_t count = 0;
        for (auto* entry : in_flight_) {
            if (entry == nullptr)
                continue;
            entry->cancelling = true;
            // A refused cancel still counts: the entry is in flight until finish_transfer has seen
            // it, and that call counts the latch down.
            const int result = ops_.cancel(entry->transfer.get());
            if (result < 0) {
                GDS_LOG(level::warn, log_channel, "Failed to cancel transfer {}, due to: {}",
                        fmt::ptr(entry->transfer.get()), result);
            }
            ++count;
        }
        if (count != 0) {
            // Created before the mutex is released, so no completion can look for the latch too
            // early. Three live entries and one null slot give a count of 3.
            stop_latch_ = std::make_unique<std::latch>(count);
            latch = stop_latch_.get();
        }
    }
    // With nothing in flight there is nothing to wait for, and the endpoint's halt is left as it
    // is.
    if (latch == nullptr)
        return;
    // Waits without the mutex, which finish_transfer needs in order to count down.
    latch->wait();
    {
        // The last count_down ran under the mutex: once we hold it, nobody touches the latch.
        std::lock_guard lock(mutex_);
        stop_latch_.reset();
    }
    if (const std::error_code cleared = device_->clear_halt(endpoint_address_)) {
        GDS_LOG(level::error, log_channel, "Failed to clear_halt on endpoint {} due to: {}", endpoint_address_,
                cleared);
    }
}

void bulk_queue::halt_endpoint_and_clear()
{
    // A failure here does not end the method: the halt is cleared in either case.
    const auto halted = device_->control_transfer_out(request_type_endpoint_out, request_set_feature,
                                                      feature_endpoint_halt, endpoint_address_, {}, halt_timeout_ms);
    if (!halted) {
        GDS_LOG(level::warn, log_channel, "Failed to halt OUT endpoint 0x{:x} due to {}.", endpoint_address_,
                halted.error().message());
    }
    if (const std::error_code cleared = device_->clear_halt(endpoint_address_)) {
        GDS_LOG(level::warn, log_channel, "Failed to clear-halt OUT endpoint 0x{:x} due to {}.", endpoint_address_,
                cleared.message());
    }
}

// Takes the mutex, which is already held while the completion callback runs, so calling this from
// the callback would deadlock.
std::size_t bulk_queue::in_flight_count() const
{
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(in_flight_.begin(), in_flight_.end(),
                                                  [](const transfer_entry* entry) { return entry != nullptr; }));
}

} // namespace libusb_wrapper

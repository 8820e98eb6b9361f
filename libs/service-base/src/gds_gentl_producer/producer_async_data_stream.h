// The data stream a transport layer fills: it hands the transport the buffers
// to fill (the consumer's own, or internal buffers when images are converted
// into another pixel format), takes back every finished frame and decides how
// it reaches the consumer: requeued, delivered in place or converted into a
// consumer buffer, on the reporting thread or on the delivery thread.
#pragma once

#include "gds_gentl_producer/buffer_deliver_thread.h"
#include "gds_gentl_producer/device_data_stream_base.h"
#include "u3v_device/stream_channel_records.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace gds_producer {

/// One buffer of the stream's own that the transport fills when images are
/// converted; the record of the last frame received into it goes with it.
struct internal_buffer {
    std::uint8_t* data = nullptr;
    /// Bytes the transport may fill.
    std::uint64_t size = 0;
    u3vdrv::impl::stream_channel_image_info image;
    u3vdrv::impl::stream_channel_frame_info frame;
    std::unique_ptr<std::uint8_t[]> memory;
    std::uint64_t capacity = 0;
};

/// Abstract like its base: the transport (USB3 Vision stream) implements
/// prepare_acquisition and fill_pending_frames and calls start_delivery,
/// pop_input_buffer, requeue_input_buffer, receive_frame_from_device,
/// stop_delivery, flush_delivery and clear_buffer_lists.
///
/// Threads: receive_frame_from_device runs on the thread the transport hands
/// its finished frames to (never the USB event thread: the USB3 Vision
/// stream's "u3v-frame-hand"); the delivery callback runs on
/// "gds-buf-deliver". Neither takes the core's stream mutex, so the hooks may
/// wait for them while the core holds it.
class producer_async_data_stream : public device_data_stream_base {
public:
    /// The transport's user context of a buffer_object, and back.
    static std::uint64_t user_context_of(buffer_object entry) noexcept { return reinterpret_cast<std::uintptr_t>(entry); }
    static buffer_object buffer_object_of(std::uint64_t user_context) noexcept
    {
        return reinterpret_cast<buffer_object>(static_cast<std::uintptr_t>(user_context));
    }

    producer_async_data_stream(producer_device_base& device, const std::string& stream_id,
                               const device_data_stream_base_init& init);
    ~producer_async_data_stream() override;

    /// The next buffer for the transport to fill: a consumer buffer of at
    /// least `minimum_size` bytes from the input pool (no underrun counted;
    /// smaller ones stay there) or the most recently freed internal buffer;
    /// all zero when there is none.
    u3vdrv::impl::stream_channel_buffer pop_input_buffer(std::uint64_t minimum_size = 0);
    /// A buffer the transport did not use goes back where it came from.
    void requeue_input_buffer(std::uint64_t user_context);
    /// Frees the internal buffers; the transport calls it after it stopped.
    void clear_buffer_lists();
    /// Hands the internal buffers over instead of freeing them (the
    /// transport keeps them while transfers may still write into them);
    /// empty when the stream fills consumer buffers.
    std::vector<std::unique_ptr<internal_buffer>> take_internal_buffers();
    /// Chooses the delivery mode, starts the delivery thread in delivery
    /// mode and makes `buffer_count` + 1 internal buffers of `buffer_size`
    /// bytes when images are converted (-1021 when memory runs out).
    GenTL::Error start_delivery(std::uint32_t buffer_count, std::uint64_t buffer_size);
    /// Every finished or failed frame of the transport.
    void receive_frame_from_device(std::uint64_t user_context, const u3vdrv::impl::stream_channel_image_info& image,
                                   const u3vdrv::impl::stream_channel_frame_info& frame, bool failed);
    /// Stops the delivery thread; what waited goes back undelivered.
    void stop_delivery();
    /// Empties the delivery queue back into the pools; the thread runs on.
    void flush_delivery();

    GenTL::Error start_stream_channel() override;
    void stop_stream_channel() override;
    void abort_pending_frames() override;

    bool uses_internal_buffers() const;
    std::size_t internal_buffer_count() const;
    bool delivery_mode() const noexcept { return delivery_mode_.load(std::memory_order_relaxed); }

protected:
    /// Hands a frame to the delivery thread (or delivers it now when the
    /// thread is no longer wanted).
    void push_async_deliver(buffer_object entry);

private:
    /// Adjustments to make or automatics to run: worth a thread of their own.
    bool delivery_thread_wanted();
    void deliver_from_thread(const buffer_object& entry);
    void requeue(buffer_object entry);
    /// Flushes the delivery thread and delivers what waited, oldest first.
    void deliver_flushed();
    void free_internal(internal_buffer* record);
    void deliver_received(buffer_object entry);

    std::atomic<bool> delivery_mode_{true};
    buffer_deliver_thread delivery_thread_;
    mutable std::mutex free_list_mutex_;
    std::vector<std::unique_ptr<internal_buffer>> internal_buffers_; // guarded by free_list_mutex_
    std::vector<internal_buffer*> free_list_;                        // guarded by free_list_mutex_; last in, first out
    // Whether frames are converted; set while the transport is stopped.
    std::atomic<bool> uses_internal_{false};
    const std::size_t queue_limit_ = 2;
    std::atomic<bool> thread_in_use_{false};
};

} // namespace gds_producer

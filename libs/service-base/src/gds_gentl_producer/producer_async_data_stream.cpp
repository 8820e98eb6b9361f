// Buffer sourcing for the transport, the receive rules and the hand-over of
// frames to the delivery thread.
#include "gds_gentl_producer/producer_async_data_stream.h"

#include "gds_gentl_producer/producer_device_base.h"
#include "gds_gentl_producer/settings_block_field.h"
#include "gds_gentl_producer/transform_predicates.h"
#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"

#include <new>
#include <ranges>
#include <utility>

namespace gds_producer {

namespace {

namespace log = gds_helper::log;
using GenTL::Producer::Buffer;


} // namespace

// Gives the transport buffers to fill, takes finished frames back and either delivers them or
// returns their buffers to the pool they came from. A buffer travels as an untyped entry; one
// flag, uses_internal_, decides whether it is cast to an internal_buffer or a consumer Buffer, so
// the flag must not change while entries are outstanding. start_delivery picks the pool and the
// delivery mode before frames flow. Each received frame is then delivered on the calling thread or
// queued for the delivery thread, and stopping or flushing requeues what still waits.
producer_async_data_stream::producer_async_data_stream(producer_device_base& device, const std::string& stream_id,
                                                       const device_data_stream_base_init& init)
    : device_data_stream_base(device, stream_id, init),
      delivery_thread_([this](const buffer_object& entry) { deliver_from_thread(entry); })
{
}

producer_async_data_stream::~producer_async_data_stream()
{
    // The transport normally stopped already; the delivery thread must end
    // before the callback's stream and the internal buffers go.
    if (is_acquisition_running())
        (void)StopAcquisition(GenTL::ACQ_STOP_FLAGS_KILL);
    // Members are destroyed in reverse order of declaration, so the free list and the flag would
    // go before delivery_thread_. Stopping it here keeps its callback and requeue on live members.
    for (buffer_object entry : delivery_thread_.stop())
        requeue(entry);
}

// --- buffers for the transport ---

bool producer_async_data_stream::uses_internal_buffers() const
{
    // The acquire pairs with the release stores of the flag, as callers read it without holding
    // free_list_mutex_.
    return uses_internal_.load(std::memory_order_acquire);
}

std::size_t producer_async_data_stream::internal_buffer_count() const
{
    std::lock_guard lock(free_list_mutex_);
    return internal_buffers_.size();
}

// minimum_size filters consumer buffers only; internal buffers all have the one size given to
// start_delivery.
u3vdrv::impl::stream_channel_buffer producer_async_data_stream::pop_input_buffer(std::uint64_t minimum_size)
{
    if (!uses_internal_buffers()) {
        // The input pool's lock only: the consumer's queueing calls this
        // while the core holds the stream mutex.
        Buffer* buffer = take_input_buffer_locked(false, static_cast<size_t>(minimum_size));
        if (buffer == nullptr)
            return {};
        // The address of the buffer itself is the user context, so receive_frame_from_device gets
        // the entry back without a lookup table.
        return {user_context_of(buffer), static_cast<std::uint8_t*>(buffer->data), buffer->size};
    }
    std::lock_guard lock(free_list_mutex_);
    if (free_list_.empty())
        return {};
    // The free list holds plain pointers; ownership stays in internal_buffers_ while the transport
    // fills the record.
    internal_buffer* record = free_list_.back();
    free_list_.pop_back();
    return {user_context_of(record), record->data, record->size};
}

void producer_async_data_stream::free_internal(internal_buffer* record)
{
    std::lock_guard lock(free_list_mutex_);
    free_list_.push_back(record);
}

// Null is ignored, so callers may pass a context that named no buffer. The flag picks the cast,
// hence an entry must come back under the same setting it was handed out with.
void producer_async_data_stream::requeue(buffer_object entry)
{
    if (entry == nullptr)
        return;
    if (uses_internal_buffers())
        free_internal(static_cast<internal_buffer*>(entry));
    else
        return_buffer_to_input(static_cast<Buffer*>(entry));
}

void producer_async_data_stream::requeue_input_buffer(std::uint64_t user_context)
{
    requeue(buffer_object_of(user_context));
}

// Frees the memory behind every internal entry, so neither the transport nor the delivery queue
// may still hold one.
void producer_async_data_stream::clear_buffer_lists()
{
    std::lock_guard lock(free_list_mutex_);
    free_list_.clear();
    internal_buffers_.clear();
    uses_internal_.store(false, std::memory_order_release);
}

std::vector<std::unique_ptr<internal_buffer>> producer_async_data_stream::take_internal_buffers()
{
    std::lock_guard lock(free_list_mutex_);
    free_list_.clear();
    uses_internal_.store(false, std::memory_order_release);
    // The exchange leaves the member empty, and the caller now owns the memory. The flag is
    // already false, so these records must not reach requeue any more: it would take them for
    // consumer buffers.
    return std::exchange(internal_buffers_, {});
}

GenTL::Error producer_async_data_stream::start_delivery(std::uint32_t buffer_count, std::uint64_t buffer_size)
{
    gds_service::device_property_fields* settings = device().device_settings();
    // The thread needs both the software transform and a non-zero queue mode; with mode 0 frames
    // are delivered on the thread that reports them.
    const bool threaded = field(settings->software_transform_enable) != 0 && device().image_transform_queue_mode() != 0;
    delivery_mode_.store(threaded, std::memory_order_relaxed);
    thread_in_use_.store(false, std::memory_order_relaxed);
    if (threaded)
        delivery_thread_.start();

    // Drops the internal buffers of an earlier run and resets the flag, so the early return below
    // leaves the stream on consumer buffers.
    clear_buffer_lists();
    if (processed_pixel_format() == 0)
        return {};

    std::lock_guard lock(free_list_mutex_);
    // Widened before the addition so that the largest 32-bit count cannot wrap to 0. A
    // buffer_count of 4 makes 5 buffers.
    const std::uint64_t count = std::uint64_t{buffer_count} + 1;
    for (std::uint64_t index = 0; index < count; ++index) {
        auto record = std::make_unique<internal_buffer>();
        record->memory.reset(new (std::nothrow) std::uint8_t[buffer_size]);
        // The nothrow allocation yields null instead of throwing. Both lists are emptied again and
        // the flag stays false, so no half-filled pool is used.
        if (!record->memory) {
            free_list_.clear();
            internal_buffers_.clear();
            return {GenTL::GC_ERR_OUT_OF_MEMORY, std::string{}};
        }
        record->data = record->memory.get();
        record->size = buffer_size;
        record->capacity = buffer_size;
        free_list_.push_back(record.get());
        internal_buffers_.push_back(std::move(record));
    }
    // Set last, when the pool is complete: from here on pop_input_buffer serves internal buffers.
    uses_internal_.store(true, std::memory_order_release);
    return {};
}

// --- receiving ---

bool producer_async_data_stream::delivery_thread_wanted()
{
    // Read from the settings for each frame, so switching an adjustment or automatic on or off
    // takes effect during acquisition.
    gds_service::device_property_fields& settings = *device().device_settings();
    return adjustments_active(settings) || automatics_active(settings);
}

void producer_async_data_stream::receive_frame_from_device(std::uint64_t user_context,
                                                           const u3vdrv::impl::stream_channel_image_info& image,
                                                           const u3vdrv::impl::stream_channel_frame_info& frame,
                                                           bool failed)
{
    const buffer_object entry = buffer_object_of(user_context);
    // The buffer only goes back to its pool: no drop is counted and no refill is asked for on this
    // path.
    if (failed) {
        requeue(entry);
        return;
    }
    if (entry == nullptr) {
        // A frame that reached no buffer of this stream is lost all the same:
        // counted, so that the counts still cover every block.
        count_transmission_drop();
        GDS_LOG_LIMITED(log::level::warn, log::channel::def,
                        "Frame block_id={} came back for no buffer of this stream.",
                        frame.block_id);
        fill_pending_frames();
        return;
    }
    // With the setting off, an incomplete frame is delivered like the others and marked in its
    // fill state.
    if (frame.incomplete && field(device().device_settings()->drop_incomplete_frames) != 0) {
        count_transmission_drop();
        GDS_LOG(log::level::trace, log::channel::stream,
                "Requeue buffer={} being incomplete (frame-id={} filled_bytes={}).", entry, frame.block_id,
                frame.payload_bytes_received);
        requeue(entry);
    } else {
        // An internal buffer keeps the records for the later conversion. A consumer buffer is
        // delivered as it is, so its fill info has to be complete before the hand-over.
        if (uses_internal_buffers()) {
            auto* record = static_cast<internal_buffer*>(entry);
            record->image = image;
            record->frame = frame;
        } else {
            static_cast<Buffer*>(entry)->update_fill_info([&](Buffer::FillInfo& fill) {
                fill.width = image.size_x;
                fill.height = image.size_y;
                fill.x_padding = image.padding_x;
                fill.pixel_format = image.pixel_format;
                fill.data_size = image.valid_payload_size;
                fill.frame_id = frame.block_id;
                fill.timestamp = frame.device_timestamp;
                fill.chunk_layout_id = frame.chunk_layout_id;
                fill.size_filled = frame.payload_bytes_received;
                fill.contains_chunk_data = frame.has_chunk_data;
                fill.fill_state = frame.incomplete ? 1 : 2;
            });
        }
        deliver_received(entry);
    }
    // Comes after the entry was requeued or handed on, so a buffer freed by then can be taken
    // again.
    fill_pending_frames();
}

// Keeps frames in order when the thread stops being wanted: older frames still queued are
// delivered before this one.
void producer_async_data_stream::deliver_received(buffer_object entry)
{
    if (!delivery_mode())
        deliver_from_thread(entry);
    else if (delivery_thread_wanted())
        push_async_deliver(entry);
    else {
        deliver_flushed();
        deliver_from_thread(entry);
    }
}

// Runs on the delivery thread or directly on the reporting one. An internal buffer returns to the
// free list only after the conversion has read it.
void producer_async_data_stream::deliver_from_thread(const buffer_object& entry)
{
    if (!uses_internal_buffers()) {
        deliver_in_place(*static_cast<Buffer*>(entry));
        return;
    }
    auto* record = static_cast<internal_buffer*>(entry);
    deliver_transformed(record->data, record->size, record->frame, record->image);
    free_internal(record);
}

void producer_async_data_stream::deliver_flushed()
{
    // Oldest first, so the consumer receives the frames in their order.
    for (buffer_object waiting : delivery_thread_.flush() | std::views::reverse)
        deliver_from_thread(waiting);
}

void producer_async_data_stream::push_async_deliver(buffer_object entry)
{
    // Asked again because the settings may have changed since deliver_received looked. The
    // exchange lets only the first frame after threaded use flush the queue.
    if (!delivery_thread_wanted()) {
        if (thread_in_use_.exchange(false))
            deliver_flushed();
        deliver_from_thread(entry);
        return;
    }
    thread_in_use_.store(true);
    // The queue limit is 2, and a push may hand back an entry it could not keep. That entry must
    // be requeued below, or its buffer would be lost to the transport.
    const auto pushed = delivery_thread_.push(entry, queue_limit_);
    if (pushed.displaced == nullptr)
        return;
    // Only a displacement while the thread runs counts as an overrun; one caused by stopping does
    // not.
    if (pushed.running) {
        GDS_LOG(log::level::trace, log::channel::stream,
                "Requeue push_image_replace discarded buffer={} due to transform-thread being slow.",
                pushed.displaced);
        count_transform_queue_overrun();
    } else {
        GDS_LOG(log::level::trace, log::channel::stream,
                "Forward push_image_replace discarded buffer={} due to stop flag set.", pushed.displaced);
    }
    requeue(pushed.displaced);
}

// --- stopping ---

void producer_async_data_stream::stop_delivery()
{
    for (buffer_object entry : delivery_thread_.stop())
        requeue(entry);
}

void producer_async_data_stream::flush_delivery()
{
    for (buffer_object entry : delivery_thread_.flush())
        requeue(entry);
}

// Nothing to start here, as the delivery thread is started by start_delivery.
GenTL::Error producer_async_data_stream::start_stream_channel()
{
    return {};
}

void producer_async_data_stream::stop_stream_channel()
{
    stop_delivery();
}

void producer_async_data_stream::abort_pending_frames()
{
    flush_delivery();
}

} // namespace gds_producer

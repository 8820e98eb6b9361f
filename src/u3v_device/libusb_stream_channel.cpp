// Frames as sequences of bulk IN transfers on the stream endpoint.
#include "u3v_device/libusb_stream_channel.h"

#include "gds_helper/error_code_format.h"
#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"
#include "libusb_wrapper/device.h"

namespace u3vdrv::impl::libusb {

namespace {

namespace level = gds_helper::log::level;
// Splits each frame into bulk IN transfers that carry the frame's slot as their context, and
// routes each completion back to that slot. queue_frame_transfers submits leader, payload pieces
// and trailer through submit, which also tells the base class about each one. Completions come
// through the queue's callback to receive_packet, which passes them to the base class with a flag
// for failure. The queue works on the claimed interface, so it must be stopped before the guard
// goes.
constexpr int main_channel = gds_helper::log::channel::def;
constexpr int stream_channel = gds_helper::log::channel::stream;

} // namespace

std::expected<std::unique_ptr<libusb_stream_channel>, std::error_code>
libusb_stream_channel::create(u3v_device_interface& device, libusb_wrapper::device& usb_device,
                              std::uint8_t interface_number, std::uint8_t endpoint, std::uint64_t sirm_address,
                              std::uint64_t stream_index)
{
    auto claimed = usb_device.claim_interface(interface_number);
    if (!claimed) {
        GDS_LOG_LIMITED(level::error, main_channel, "Failed to claim usb interface. Error: {}.",
                        claimed.error().message());
        return std::unexpected(claimed.error());
    }
    // Turns a failed allocation into an error code, so callers get it through the expected like a
    // failed claim.
    try {
        return std::make_unique<libusb_stream_channel>(device, usb_device, std::move(*claimed), endpoint,
                                                       sirm_address, stream_index);
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
    }
}

libusb_stream_channel::libusb_stream_channel(u3v_device_interface& device, libusb_wrapper::device& usb_device,
                                             libusb_wrapper::device_interface_guard interface_guard,
                                             std::uint8_t endpoint, std::uint64_t sirm_address,
                                             std::uint64_t stream_index,
                                             libusb_wrapper::bulk_queue_stream_base::transfer_ops ops)
    : stream_channel_base(device, sirm_address, stream_index), interface_guard_(std::move(interface_guard)),
      queue_(
          usb_device, endpoint,
          [this](void* context, libusb_wrapper::transfer_status status, std::span<std::uint8_t> data) {
              // The cast holds because both calls of queue_.queue() pass the address of a
              // stream_channel_frame_data. A new caller with another context type would break it.
              receive_packet(static_cast<stream_channel_frame_data*>(context), status, data);
          },
          ops)
{
    // A stop whose cancellation libusb does not finish releases this interface to end its requests.
    queue_.set_stream_interface(interface_guard_.interface_number());
}

libusb_stream_channel::~libusb_stream_channel()
{
    // Must run in this destructor: here the virtual calls still reach this class's overrides and
    // queue_ still exists. In the base destructor neither would be true.
    stop();
}

std::error_code libusb_stream_channel::start_queue()
{
    queue_.start();
    // Transfer errors surface later, from queue() or as a completion status.
    return {};
}

void libusb_stream_channel::stop_queue()
{
    queue_.stop();
}

void libusb_stream_channel::cancel_pending()
{
    queue_.cancel_and_wait_for_pending();
}

std::error_code libusb_stream_channel::queue_single_transfer(stream_channel_frame_data& context,
                                                             std::span<std::uint8_t> buffer)
{
    // Unlike submit, this makes no note_transfer_submitted or note_transfer_refused call, so the
    // caller has to do any such accounting itself.
    return queue_.queue(&context, buffer);
}

void libusb_stream_channel::cancel_frame_transfers(stream_channel_frame_data& slot)
{
    // Leader, payload and trailer share the slot's address as context, so one call covers the
    // whole frame.
    queue_.cancel_context(&slot);
}

bool libusb_stream_channel::on_completion_thread() const
{
    return libusb_wrapper::bulk_queue_stream_base::in_completion();
}

std::error_code libusb_stream_channel::submit(stream_channel_frame_data& slot, std::uint8_t* data,
                                              std::uint64_t length)
{
    // Noted before queueing because the completion may arrive on the event thread before queue()
    // returns. A refused transfer gets no completion, so its note is taken back below.
    note_transfer_submitted(slot);
    const std::error_code error = queue_.queue(&slot, {data, static_cast<std::size_t>(length)});
    if (error)
        note_transfer_refused(slot);
    return error;
}

std::error_code libusb_stream_channel::queue_frame_transfers(stream_channel_frame_data& slot, std::uint8_t* data,
                                                             std::uint64_t size)
{
    // On an error here or below the method returns at once and leaves the transfers already
    // submitted in the queue; it does not cancel them.
    if (const std::error_code error = submit(slot, slot.leader_buffer.data(), slot.leader_buffer.size()))
        return error;
    const std::uint64_t transfer_size = payload_transfer_size();
    const std::uint64_t count = payload_transfer_count();
    // Every piece starts inside the buffer and ends at its end at the latest;
    // open() refused a split whose offsets leave a buffer of the required size.
    auto piece = [&](std::uint64_t offset, std::uint64_t length) -> std::error_code {
        // Keeps size - offset below from wrapping. With size 1000, two transfers of 400 and a
        // final one of 300, the pieces start at 0, 400 and 800, and the last is cut to 200 bytes.
        if (offset >= size)
            return std::make_error_code(std::errc::message_size);
        return submit(slot, data + offset, std::min(length, size - offset));
    };
    for (std::uint64_t i = 0; i < count; ++i) {
        if (const std::error_code error = piece(i * transfer_size, transfer_size))
            return error;
    }
    // A final size of 0 means the equal pieces cover the payload; a transfer queued anyway would
    // take the place of the trailer's.
    if (final_transfer1_size() != 0) {
        if (const std::error_code error = piece(count * transfer_size, final_transfer1_size()))
            return error;
    }
    // The trailer goes last because transfers on one endpoint are filled in the order they were
    // submitted.
    return submit(slot, slot.trailer_buffer.data(), slot.trailer_buffer.size());
}

void libusb_stream_channel::receive_packet(stream_channel_frame_data* slot, libusb_wrapper::transfer_status status,
                                           std::span<const std::uint8_t> data)
{
    if (slot == nullptr) {
        GDS_LOG(level::warn, main_channel, "{} Transfer had no context.", log_prefix());
        return;
    }
    // Every outcome is forwarded, cancelled and failed ones with true, so the base class hears of
    // the end of each transfer. Dropping one would leave its frame with a transfer that never
    // finishes.
    switch (status) {
    case libusb_wrapper::transfer_status::completed: receive_frame_entry_packet(slot, data, false); break;
    case libusb_wrapper::transfer_status::cancelled:
        GDS_LOG(level::info, stream_channel, "{} transfer cancelled for block_id={}.", log_prefix(),
                slot->frame_info.block_id);
        receive_frame_entry_packet(slot, data, true);
        break;
    default:
        GDS_LOG(level::info, stream_channel, "{} Transfer failed with err-id: 0x{:x}", log_prefix(),
                static_cast<unsigned>(status));
        receive_frame_entry_packet(slot, data, true);
        break;
    }
}

} // namespace u3vdrv::impl::libusb

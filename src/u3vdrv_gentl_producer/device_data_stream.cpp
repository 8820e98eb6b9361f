// The USB3 Vision data stream: its own USB access, the stream channel's life
// per acquisition, the queueing of consumer buffers and the hand-over of
// finished frames.
#include "u3vdrv_gentl_producer/device_data_stream.h"
#include "u3vdrv_gentl_producer/usb_access_denied.h"

#include "gds_gentl_producer/device_lost_error.h"
#include "gds_gentl_producer/producer_device_base.h"
#include "gds_helper/error_code_format.h"
#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"
#include "gds_helper/process_info.h"
#include "genicam_gen/category.h"
#include "genicam_gen/value_nodes.h"
#include "gentl_producer/ErrorNames.h"
#include "gentl_producer/ErrorTranslation.h"
#include "gentl_producer/RegisterEntries.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

namespace u3vdrv::gentl {
namespace {

namespace log = gds_helper::log;
using GenTL::Error;

constexpr std::uint32_t stream_channel_index = 0;
constexpr gds_producer::device_data_stream_base_init stream_init{1234, 6};

// The steps a camera can be lost in, as the device-lost text names them.
constexpr std::string_view while_opening = "its data stream was being opened";
constexpr std::string_view while_starting = "the acquisition was being started";

/// A consumer buffer the camera's frame does not fit into; logged, rate-limited:
/// a consumer can queue it again and again.
Error buffer_too_small(std::uint64_t size, std::uint64_t required)
{
    Error error{GenTL::GC_ERR_INVALID_BUFFER,
                fmt::format("Failed to queue buffer of {} bytes, expected a buffer of at least {} bytes.", size,
                            required)};
    GDS_LOG_LIMITED(log::level::error, log::channel::def, "{}", error.message);
    return error;
}

/// What a stop answers when transfers are still libusb's after its bound:
/// the acquisition has ended, the buffers may still be written into.
Error transfers_left_with_libusb(const std::string& stream_id, std::size_t left)
{
    return {GenTL::GC_ERR_BUSY,
            fmt::format("The acquisition of {} has stopped, but {} USB transfers are still with libusb: the USB host "
                        "did not give them back within the stop's bound. The buffers they may still write into stay "
                        "being filled: do not free a buffer until DSRevokeBuffer succeeds for it (they come back when "
                        "libusb gives the transfers back, or with DSClose).",
                        stream_id, left)};
}

Error streaming_interface_error(const std::string& text)
{
    return {GenTL::GC_ERR_RESOURCE_IN_USE, fmt::format("Failed to open U3V usb streaming interface. Error: {}.", text)};
}

/// The camera is there but did not tell its serial number in time, so the
/// stream could not find it among the devices of its ids.
Error serial_read_timeout(const std::string& device_id, const std::string& node)
{
    Error error{GenTL::GC_ERR_TIMEOUT,
                fmt::format("The camera {} did not answer the request for its serial number (a USB string "
                            "descriptor read at {}, timeout {} ms) while {}: it is connected but did not respond in "
                            "time; try again, or unplug and plug it in again if it keeps failing.",
                            device_id, node.empty() ? std::string("its device node") : node,
                            libusb_wrapper::device::string_descriptor_timeout_ms, while_opening)};
    GDS_LOG_LIMITED(log::level::error, log::channel::def, "{}", error.message);
    return error;
}

/// The kernel refused the claim of the stream interface: another open file
/// of the device node holds it. The service gives a camera's stream channel
/// to one client at a time, so that file is another program's. The kernel
/// does not tell which process claimed an interface, and naming the processes
/// with the node open would name the service and the camera's other clients
/// too: the text says how to look instead.
Error stream_interface_claimed_elsewhere(std::uint32_t interface_number, const std::string& node)
{
    return {GenTL::GC_ERR_RESOURCE_IN_USE,
            fmt::format("Device or resource busy: the camera's stream interface (interface {} of {}) is claimed by "
                        "a program outside this service, such as a tool using the camera through libusb directly; "
                        "the acquisition can start once that program releases it or ends. To find it, 'fuser -v {}' "
                        "(as root) lists the processes that have the device open (among them this service and the "
                        "camera's other GenTL clients, which keep it open without claiming that interface)",
                        interface_number, node, node)};
}

} // namespace

device_data_stream::device_data_stream(gds_producer::producer_device_base& device,
                                       u3vdrv::u3v_device_interface& registers, const std::string& stream_id)
    : producer_async_data_stream(device, stream_id, stream_init), registers_(registers),
      handover_([this](const finished_frame& frame) { handle_finished_frame(frame); })
{
}

device_data_stream::~device_data_stream()
{
    if (is_acquisition_running())
        (void)StopAcquisition(GenTL::ACQ_STOP_FLAGS_KILL);
    if (channel_) {
        channel_->stop();
        wait_for_frames_in_hand();
        retire_channel();
    }
    take_back_overdue_buffers(false);
    GDS_LOG(log::level::info, log::channel::def, "Closed instance for {}", GetID());
}

void device_data_stream::channel_receiver::frame_finished(const impl::stream_channel_buffer& buffer,
                                                          const impl::stream_channel_image_info& image_info,
                                                          const impl::stream_channel_frame_info& frame_info,
                                                          const impl::stream_channel_statistics& statistics,
                                                          bool failed)
{
    // Counted before the retired flag is read: a retirement that sets the
    // flag and then waits for the count sees this frame or is seen by it.
    stream_.frames_in_hand_.fetch_add(1);
    if (!retired_.load()) {
        stream_.frame_finished(buffer, image_info, frame_info, statistics, failed);
        return;
    }
    // A late frame of a stopped channel: libusb gave its last transfer
    // back, so nothing writes into the buffer any more.
    if (consumer_buffers_ && buffer.user_context != 0)
        stream_.return_buffer_to_input(
            static_cast<GenTL::Producer::Buffer*>(buffer_object_of(buffer.user_context)));
    stream_.frames_in_hand_.fetch_sub(1);
    stream_.frames_in_hand_.notify_all();
}

void device_data_stream::channel_receiver::retire(bool consumer_buffers) noexcept
{
    consumer_buffers_ = consumer_buffers;
    retired_.store(true);
}

void device_data_stream::wait_for_frames_in_hand()
{
    for (std::uint32_t busy = frames_in_hand_.load(); busy != 0; busy = frames_in_hand_.load())
        frames_in_hand_.wait(busy);
}

std::size_t device_data_stream::retire_channel()
{
    if (!channel_)
        return 0;
    if (channel_->overdue_transfers() == 0) {
        channel_.reset();
        receiver_.reset();
        return 0;
    }
    // Late frames only give their buffer back from now on; those that came
    // in before are handed on first, while the internal buffers are still
    // the stream's.
    receiver_->retire(!uses_internal_buffers());
    wait_for_frames_in_hand();
    retired_channel retired;
    retired.internal_buffers = take_internal_buffers();
    retired.receiver = std::move(receiver_);
    retired.channel = std::move(channel_);
    GDS_LOG_LIMITED(log::level::warn, log::channel::def,
                    "{}: {} transfers of the stopped stream are still libusb's; the buffers they may write into "
                    "stay being filled until libusb gives them back or the stream is closed.",
                    GetID(), retired.channel->overdue_transfers());
    const std::size_t left = retired.channel->overdue_transfers();
    retired_.push_back(std::move(retired));
    return left;
}

void device_data_stream::drop_settled_channels()
{
    std::erase_if(retired_, [](const retired_channel& retired) { return retired.channel->overdue_transfers() == 0; });
}

void device_data_stream::take_back_overdue_buffers(bool reopen)
{
    drop_settled_channels();
    if (retired_.empty() || !usb_device_)
        return;
    GDS_LOG_LIMITED(log::level::warn, log::channel::def,
                    "{}: closing the stream's USB device handle to end the transfers libusb did not give back.",
                    GetID());
    // libusb closes the handle while no thread reaps: the kernel discards
    // every request of it, and libusb calls none of them back any more.
    usb_device_->device() = libusb_wrapper::device{};
    for (retired_channel& retired : retired_)
        retired.channel->release_overdue_after_close();
    retired_.clear();
    usb_device_.reset();
    if (reopen) {
        if (const Error opened = open_usb_stream(); opened.failed())
            GDS_LOG(log::level::error, log::channel::def, "{}: the stream's USB device could not be opened again: {}",
                    GetID(), opened.message);
    }
}

void device_data_stream::on_close()
{
    take_back_overdue_buffers(true);
}

Error device_data_stream::open_usb_stream()
{
    auto setup = get_stream_channel_setup_info(stream_channel_index);
    if (!setup)
        return std::move(setup.error());
    setup_ = std::move(*setup);
    // The record comes from another process: ids that do not fit USB's 16 bits name no device.
    const auto vendor_id = static_cast<std::uint16_t>(setup_.vendor_id);
    const auto product_id = static_cast<std::uint16_t>(setup_.product_id);
    const bool ids_fit = setup_.vendor_id == vendor_id && setup_.product_id == product_id;
    auto opened = ids_fit ? stream_usb_device::open(vendor_id, product_id, setup_.serial_number)
                          : std::unexpected(stream_usb_device::open_error{
                                stream_usb_device::open_failure::no_device,
                                std::make_error_code(std::errc::invalid_argument), {}});
    if (!opened) {
        if (opened.error().failure == stream_usb_device::open_failure::no_context)
            return {GenTL::GC_ERR_RESOURCE_EXHAUSTED, "Failed to create libusb-context."};
        if (opened.error().code == std::errc::permission_denied && !opened.error().node.empty())
            return usb_access_denied(opened.error().node);
        if (opened.error().code == std::errc::timed_out)
            return serial_read_timeout(device().GetID(), opened.error().node);
        GDS_LOG_LIMITED(log::level::error, log::channel::def,
                        "Failed to find/open libusb device instance for this data stream. Error: {}.",
                        opened.error().code);
        // The service has just opened this camera: not finding it again (or
        // finding it gone) means it left the bus meanwhile.
        return gds_producer::device_lost_error(GenTL::GC_ERR_RESOURCE_EXHAUSTED, device().GetID(), while_opening);
    }
    usb_device_ = std::move(*opened);
    return {};
}

GenTL::Expected<std::unique_ptr<impl::libusb::libusb_stream_channel>> device_data_stream::create_stream_channel()
{
    if (!usb_device_)
        return std::unexpected(
            Error{GenTL::GC_ERR_RESOURCE_EXHAUSTED, "Failed to attach to libusb_stream_channel, due to missing device."});
    // Interface number and endpoint address are bytes on the wire; larger values name nothing.
    std::expected<std::unique_ptr<impl::libusb::libusb_stream_channel>, std::error_code> created =
        std::unexpected(std::make_error_code(std::errc::invalid_argument));
    if (setup_.stream_interface <= std::numeric_limits<std::uint8_t>::max() &&
        setup_.stream_endpoint <= std::numeric_limits<std::uint8_t>::max())
        created = impl::libusb::libusb_stream_channel::create(
            registers_, usb_device_->device(), static_cast<std::uint8_t>(setup_.stream_interface),
            static_cast<std::uint8_t>(setup_.stream_endpoint), setup_.sirm_address, stream_channel_index);
    if (!created && gds_producer::is_device_lost(created.error()))
        return std::unexpected(
            gds_producer::device_lost_error(GenTL::GC_ERR_CUSTOM_ID, device().GetID(), while_starting));
    if (!created && created.error() == std::errc::device_or_resource_busy)
        return std::unexpected(stream_interface_claimed_elsewhere(
            setup_.stream_interface, usb_device_->device().usb_device().node_path()));
    if (!created)
        return std::unexpected(Error{GenTL::GC_ERR_RESOURCE_EXHAUSTED,
                                     fmt::format("Failed to allocate libusb_stream_channel. Err: {}.",
                                                 created.error().message())});
    return std::move(*created);
}

GenTL::Expected<std::pair<std::uint32_t, std::uint32_t>> device_data_stream::transfer_settings() const
{
    // Read once: what is checked is what the channel gets, whatever another
    // thread writes meanwhile.
    using GenTL::Producer::Util::load_register_variable;
    const std::uint32_t pending = load_register_variable(maximum_pending_frames_);
    const std::uint32_t transfer = load_register_variable(maximum_payload_transfer_size_);
    if (pending > largest_pending_frame_count)
        return std::unexpected(Error{GenTL::GC_ERR_INVALID_VALUE,
                                     fmt::format("USBStreamMaxPendingFrameCount is {}, more than the {} frames a "
                                                 "stream can keep pending.",
                                                 pending, largest_pending_frame_count)});
    // 0 keeps the channel's default.
    const std::int64_t page = gds_helper::get_page_size();
    if (transfer != 0 && (transfer < page || transfer > largest_payload_transfer_size))
        return std::unexpected(Error{GenTL::GC_ERR_INVALID_VALUE,
                                     fmt::format("USBStreamMaxPayloadTransferSize is {} bytes, outside {} to {}.",
                                                 transfer, page, largest_payload_transfer_size)});
    return std::pair{pending, transfer};
}

Error device_data_stream::check_acquisition_start()
{
    if (const auto settings = transfer_settings(); !settings) {
        GDS_LOG_LIMITED(log::level::error, log::channel::def, "{}", settings.error().message);
        return settings.error();
    }
    // Without conversion consumer buffers take the camera's frames as they
    // are: each must hold a whole payload. When the camera cannot be asked,
    // the start goes on and finds out. Converted frames need the output's
    // size, when the output sets it.
    const std::optional<std::size_t> smallest = smallest_queued_buffer_size();
    if (!smallest)
        return {};
    if (processed_pixel_format() != 0) {
        const std::optional<std::uint64_t> converted = converted_frame_size();
        if (!converted || *smallest >= *converted)
            return {};
        return buffer_too_small(*smallest, *converted);
    }
    const auto required = impl::stream_channel_base::read_required_payload_size(registers_, setup_.sirm_address);
    if (!required || *smallest >= *required)
        return {};
    return buffer_too_small(*smallest, *required);
}

Error device_data_stream::check_buffer_queued_while_acquiring(const GenTL::Producer::Buffer& buffer)
{
    // The start checked the buffers queued before it; one queued now that
    // the frame does not fit would never be filled. A converted frame needs
    // the output's size, which is known before a frame comes when the output
    // sets it; else the delivery passes a buffer that is too small over.
    if (!channel_)
        return {};
    if (uses_internal_buffers()) {
        const std::optional<std::uint64_t> required = converted_frame_size();
        if (!required || buffer.size >= *required)
            return {};
        return buffer_too_small(buffer.size, *required);
    }
    if (buffer.size >= channel_->required_payload_size())
        return {};
    return buffer_too_small(buffer.size, channel_->required_payload_size());
}

Error device_data_stream::prepare_acquisition()
{
    drop_settled_channels();
    const auto settings = transfer_settings();
    if (!settings)
        return settings.error();
    auto created = create_stream_channel();
    if (!created) {
        const Error& inner = created.error();
        if (inner.code == GenTL::GC_ERR_CUSTOM_ID)
            return inner;
        return streaming_interface_error(inner.message.empty() ? GenTL::Producer::get_error_name(inner.code)
                                                               : inner.message);
    }
    std::unique_ptr<impl::libusb::libusb_stream_channel> channel = std::move(*created);
    auto receiver = std::make_unique<channel_receiver>(*this);
    auto opened = channel->open(receiver.get(), settings->first, settings->second);
    if (!opened && gds_producer::is_device_lost(opened.error()))
        return gds_producer::device_lost_error(GenTL::GC_ERR_CUSTOM_ID, device().GetID(), while_starting);
    if (!opened)
        return streaming_interface_error(opened.error().message());
    payload_size_ = *opened;
    receiver_ = std::move(receiver);
    channel_ = std::move(channel);

    if (Error started = start_delivery(static_cast<std::uint32_t>(channel_->maximum_pending_frames()), payload_size_);
        started.failed())
        return started;
    last_statistics_ = {};
    return queue_initial_frames();
}

Error device_data_stream::queue_initial_frames()
{
    std::uint64_t total = 0;
    while (channel_->pending_frames() < channel_->maximum_pending_frames()) {
        const impl::stream_channel_buffer buffer = pop_input_buffer(channel_->required_payload_size());
        if (buffer.user_context == 0)
            break;
        const std::error_code queued = channel_->queue_frame(buffer);
        if (!queued) {
            total += buffer.size;
            continue;
        }
        requeue_input_buffer(buffer.user_context);
        if (queued == std::errc::message_size)
            return buffer_too_small(buffer.size, channel_->required_payload_size());
        if (queued == std::errc::not_enough_memory) {
            Error error{GenTL::GC_ERR_RESOURCE_EXHAUSTED,
                        fmt::format("Tried to queue a total of {} bytes, but the system failed with an "
                                    "out-of-memory error.",
                                    total)};
            GDS_LOG_LIMITED(log::level::error, log::channel::def, "{}", error.message);
            return error;
        }
        return {GenTL::GC_ERR_IO, fmt::format("Failed to queue buffers on usb bus due to {}.", queued)};
    }
    return {};
}

Error device_data_stream::start_stream_channel()
{
    if (!channel_)
        return {};
    if (const std::error_code started = channel_->remote_device_start()) {
        if (gds_producer::is_device_lost(started))
            return gds_producer::device_lost_error(GenTL::GC_ERR_CUSTOM_ID, device().GetID(), while_starting);
        return GenTL::Producer::translate_error_code(started);
    }
    return {};
}

void device_data_stream::stop_stream_channel()
{
    if (!channel_)
        return;
    stop_delivery();
    note_camera_stop(channel_->remote_device_stop());
    channel_->stop();
    wait_for_frames_in_hand();
    // The acquisition ends either way; what libusb did not give back within
    // the stop's bound is the stop's answer, so that the consumer does not
    // free those buffers after a success.
    if (const std::size_t left = retire_channel(); left != 0)
        note_stop_left_behind(transfers_left_with_libusb(GetID(), left));
    clear_buffer_lists();
    drop_settled_channels();
}

void device_data_stream::release_camera_access()
{
    // Transfers libusb still holds end with the handle; closing the device
    // gives up this process's access, so that the stream interface is free
    // for the next service and whoever opens the camera through it.
    take_back_overdue_buffers(false);
    usb_device_.reset();
}

void device_data_stream::abort_pending_frames()
{
    if (channel_) {
        channel_->flush_frames();
        // The flushed frames are handed back before the core empties its queues.
        wait_for_frames_in_hand();
    }
    flush_delivery();
}

void device_data_stream::fill_pending_frames()
{
    if (!channel_)
        return;
    // Only buffers the frame fits into are taken, whatever their place in
    // the pool: a smaller one (put there by a flush to the input pool while
    // acquiring) stays queued and never holds the others back.
    const std::uint64_t required = channel_->required_payload_size();
    while (channel_->pending_frames() < channel_->maximum_pending_frames()) {
        const impl::stream_channel_buffer buffer = pop_input_buffer(required);
        if (buffer.user_context == 0) {
            if (const auto smallest = uses_internal_buffers() ? std::nullopt : smallest_queued_buffer_size();
                smallest && *smallest < required)
                GDS_LOG_LIMITED(log::level::warn, log::channel::def,
                                "{}: a buffer of {} bytes in the input pool is too small for the frame (expected at "
                                "least {} bytes): it stays queued and is not filled.",
                                GetID(), *smallest, required);
            return;
        }
        if (channel_->queue_frame(buffer)) {
            // Silent: the buffer waits in the input pool for the next refill.
            requeue_input_buffer(buffer.user_context);
            return;
        }
    }
}

void device_data_stream::frame_finished(const impl::stream_channel_buffer& buffer,
                                        const impl::stream_channel_image_info& image_info,
                                        const impl::stream_channel_frame_info& frame_info,
                                        const impl::stream_channel_statistics& statistics, bool failed)
{
    // On the event thread (or a thread that flushes or stops): handed on at
    // once; frames_in_hand_ was counted by the channel's receiver.
    try {
        handover_.push({buffer, image_info, frame_info, statistics, failed});
    } catch (...) {
        // No memory to queue it: the frame is lost, its buffer goes back.
        GDS_LOG(log::level::error, log::channel::def, "Frame block_id={} lost: no memory to hand it on.",
                frame_info.block_id);
        requeue_input_buffer(buffer.user_context);
        frames_in_hand_.fetch_sub(1);
        frames_in_hand_.notify_all();
    }
}

void device_data_stream::handle_finished_frame(const finished_frame& finished)
{
    struct release_on_return {
        std::atomic<std::uint32_t>& count;
        ~release_on_return()
        {
            count.fetch_sub(1);
            count.notify_all();
        }
    } release{frames_in_hand_};
    const impl::stream_channel_statistics& statistics = finished.statistics;
    if (statistics.skipped > last_statistics_.skipped)
        count_transmission_drop(statistics.skipped - last_statistics_.skipped);
    if (statistics.underrun > last_statistics_.underrun)
        count_underruns(statistics.underrun - last_statistics_.underrun);
    last_statistics_ = statistics;
    impl::stream_channel_frame_info frame = finished.frame;
    // Against the bytes a whole image carries: the transfer total is rounded
    // up to the camera's alignment, which a complete frame need not fill.
    if (channel_ && frame.payload_bytes_received < channel_->required_payload_size())
        frame.incomplete = true;
    receive_frame_from_device(finished.buffer.user_context, finished.image, frame, finished.failed);
    // A failed frame's buffer went back to the input pool: the stream takes
    // the next one from there itself, or after a run of failed frames (a
    // stall) nothing would be in flight until the consumer queued a buffer.
    // While the stream is being flushed or stopped the queue refuses, and the
    // buffer stays in the pool.
    if (finished.failed)
        fill_pending_frames();
}

void device_data_stream::add_DeviceDataStream_and_DeviceInstance_genicam_items(
    GenTL::Producer::Util::GenApiInterfaceBuilder& builder)
{
    producer_async_data_stream::add_DeviceDataStream_and_DeviceInstance_genicam_items(builder);
    auto& document = builder.document();
    const auto add_feature = [&](const char* name, const char* register_name, std::uint32_t& variable,
                                 const char* tool_tip, const char* description, const char* display_name,
                                 auto&& limits) -> const genicam_gen::node_base& {
        builder.add_value_ref_uint32(register_name, variable, {});
        genicam_gen::Integer node;
        node.Name = name;
        node.NameSpace = GenICam::NameSpace_t::Custom;
        node.ToolTip = tool_tip;
        node.Description = description;
        node.DisplayName = display_name;
        node.Visibility = GenICam::Visibility_t::Guru;
        node.Streamable = GenICam::YesNo_t::No;
        node.Value = decltype(node.Value)::from_link(register_name);
        limits(node);
        return document.add(std::move(node));
    };
    const auto& pending = add_feature(
        "USBStreamMaxPendingFrameCount", "USBStreamMaxPendingFrameCount_Register", maximum_pending_frames_,
        "Maximal count of frames queued into the USB driver.",
        "Maximal count of frames queued into the USB driver. This value is applied on next start.",
        "USB Stream Max Pending Frame Count", [](genicam_gen::Integer& node) {
            node.Max = decltype(node.Max)::from_value(largest_pending_frame_count);
        });
    const std::int64_t page = gds_helper::get_page_size();
    const auto& transfer = add_feature(
        "USBStreamMaxPayloadTransferSize", "USBStreamMaxPayloadTransferSize_Register", maximum_payload_transfer_size_,
        "Maximum size of a transfer for the stream payload.",
        "Maximum size of a transfer for the stream payload. This value is applied on next start.",
        "USB Stream Max Payload Transfer Size", [page](genicam_gen::Integer& node) {
            node.Min = decltype(node.Min)::from_value(page);
            node.Max = decltype(node.Max)::from_value(largest_payload_transfer_size);
            node.Inc = decltype(node.Inc)::from_value(page);
            node.Unit.push_back('B'); // bytes; an assignment from a literal trips a -O3 false warning of GCC 12
        });
    builder.add_to_category(pending, "DataStreamControl", true);
    builder.add_to_category(transfer, "DataStreamControl", true);
}

} // namespace u3vdrv::gentl

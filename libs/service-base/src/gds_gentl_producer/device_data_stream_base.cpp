// The service-backed data stream: the stream channel held in the service
// during acquisition, the drop counts and features, the two deliveries and
// the chunk copy behind a converted image.
#include "gds_gentl_producer/device_data_stream_base.h"

#include "gds_gentl_producer/buffer_descriptor.h"
#include "gds_gentl_producer/device_lost_error.h"
#include "gds_gentl_producer/producer_device_base.h"
#include "gds_gentl_producer/service_lost_error.h"
#include "gds_gentl_producer/stream_channel_holders.h"
#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"
#include "gds_helper/pixel_format_fourcc.h"
#include "genicam_gen/category.h"
#include "genicam_gen/value_nodes.h"
#include "gentl_producer/Buffer_with_trailing_chunk_data.h"
#include "gentl_producer/ErrorNames.h"
#include "gentl_producer/ErrorTranslation.h"

#include <fmt/format.h>

#include <bit>
#include <cstring>
#include <utility>

namespace gds_producer {

namespace {

namespace log = gds_helper::log;
using GenTL::Error;
using GenTL::Producer::Buffer;
using Builder = GenTL::Producer::Util::GenApiInterfaceBuilder;

// Rebuilds the transport's image record from the buffer's fill info, so that deliver_in_place can
// have its size checked by the same make_buffer_descriptor as a frame in foreign memory.
u3vdrv::impl::stream_channel_image_info image_record_of(const Buffer& buffer)
{
    const Buffer::FillInfo fill = buffer.fill_info();
    u3vdrv::impl::stream_channel_image_info image;
    image.size_x = fill.width;
    image.size_y = fill.height;
    image.padding_x = fill.x_padding;
    image.pixel_format = fill.pixel_format;
    image.valid_payload_size = fill.data_size;
    return image;
}

// Works on any node type with these four fields and uses one text for both tooltip and
// description. It must run before the node is moved into the document.
template <class Node>
Node& describe(Node& node, const char* text, const char* display_name, GenICam::Visibility_t visibility)
{
    node.ToolTip = text;
    node.Description = text;
    node.DisplayName = display_name;
    node.Visibility = visibility;
    return node;
}

// Does nothing when the document has no root category; the feature is then still in the document
// but not linked from the root.
void append_to_root(genicam_gen::document_registry_generator& document, const std::string& name)
{
    if (auto* root = document.root_category())
        root->add_feature({name});
}

/// A stop's answer when the camera did not take the stop command (it refused
/// it, or no answer came in time): the command's own code, what happened and
/// what to do. The acquisition has ended on this side either way.
Error camera_stop_not_taken(const std::string& device_id, const std::error_code& told)
{
    // The translated code is kept as the answer's code, so a caller can still tell the causes
    // apart; only the text is rewritten. A cause without text is named by its error code.
    Error cause = GenTL::Producer::translate_error_code(told);
    if (cause.message.empty())
        cause.message = GenTL::Producer::get_error_name(cause.code);
    // The cause is quoted inside the sentence.
    if (cause.message.ends_with('.'))
        cause.message.pop_back();
    return {cause.code,
            fmt::format("The camera {} did not take the command to stop its acquisition ({}). The acquisition has "
                        "ended in this process, but the camera may still be sending until "
                        "the next DSStartAcquisition, which stops it first; if the camera keeps refusing, close it "
                        "and open it again.",
                        device_id, cause.message)};
}

} // namespace

// The transform context is built on a reference to the shared settings, so the device must already
// have its settings block when a stream is created.
device_data_stream_base::device_data_stream_base(producer_device_base& device, const std::string& stream_id,
                                                 const device_data_stream_base_init& init)
    : DataStreamImpl(device, stream_id),
      device_(device),
      announce_minimum_(init.announce_minimum),
      buffer_creation_value_(init.buffer_creation_value),
      image_transform_(std::make_unique<image_transform_context>(*device.device_settings()))
{
}

// Sends no stop command: it only clears the flag, drops the channel and then the note that this
// process holds it. An orderly end goes through release_stream_channel, which also stops the
// camera.
device_data_stream_base::~device_data_stream_base()
{
    device_.set_stream_state_flag(false);
    stream_channel_ = {};
    note_stream_channel_released(this);
}

uint64_t device_data_stream_base::get_num_transmission_drop()
{
    // Relaxed order is enough because the counter is a plain statistic and no other data is
    // published through it.
    return transmission_drops_.load(std::memory_order_relaxed);
}

uint64_t device_data_stream_base::get_num_transform_queue_overrun()
{
    return transform_queue_overruns_.load(std::memory_order_relaxed);
}

GenTL::Expected<std::shared_ptr<Buffer>> device_data_stream_base::create_buffer(void* pBuffer, size_t size,
                                                                                 void* pPrivate)
{
    // The buffer type is fixed here to one that looks for chunk data at its end, which is why
    // copy_chunk_data insists on filling a buffer exactly to its last byte.
    return GenTL::Producer::Buffer_with_trailing_chunk_data::create(static_cast<int32_t>(buffer_creation_value_),
                                                                    pBuffer, size, pPrivate);
}

// --- service calls ---

std::uint64_t device_data_stream_base::get_stream_channel_payload_size()
{
    // Answers 0 for a failed call too, so a caller that needs the reason has to use
    // query_stream_channel_payload_size.
    return query_stream_channel_payload_size(0).value_or(0);
}

GenTL::Expected<std::uint64_t> device_data_stream_base::query_stream_channel_payload_size(std::uint32_t channel_index)
{
    auto size = device_.remote_device_handle().call_expected<std::uint64_t>("get_stream_channel_payload_size",
                                                                            channel_index);
    if (!size)
        return GenTL::Producer::to_gentl_error(size.error());
    return *size;
}

GenTL::Expected<gds_ipc_interface::stream_channel_setup_info>
device_data_stream_base::get_stream_channel_setup_info(std::uint32_t channel_index)
{
    auto info = device_.remote_device_handle().call<gds_ipc_interface::stream_channel_setup_info>(
        "get_stream_channel_setup_info", channel_index);
    if (!info)
        return GenTL::Producer::to_gentl_error(info.error());
    return std::move(*info);
}

// An empty result means "unknown", not "nobody": any failed call ends up here, and the refusal
// text is then written without details of the holder.
std::optional<gds_ipc_interface::stream_channel_holder_info> device_data_stream_base::query_stream_channel_holder()
{
    // A service that does not know the method (an older one) cannot tell.
    auto holder = device_.remote_device_handle().call_expected<gds_ipc_interface::stream_channel_holder_info>(
        "get_stream_channel_holder");
    if (!holder)
        return std::nullopt;
    return std::move(*holder);
}

void device_data_stream_base::send_write_auto_values_cmd()
{
    (void)device_.remote_device_handle().send("send_write_auto_values_cmd");
}

// --- acquisition hooks ---

GenTL::Error device_data_stream_base::open_usb_stream()
{
    return {};
}

// Runs first in acquire_stream_channel, before the counters are reset or the channel is taken, so
// a refusal from here needs no undo.
GenTL::Error device_data_stream_base::check_acquisition_start()
{
    return {};
}

// Takes the channel, prepares, raises the streaming flag and starts, in that order. A failure at
// any step undoes the steps before it and returns that step's error, so the caller either has a
// running stream or holds nothing.
GenTL::Error device_data_stream_base::acquire_stream_channel()
{
    // Forgets what an earlier stop left unreported, so that it is not blamed on this acquisition.
    untold_stop_ = {};
    if (Error refused = check_acquisition_start(); refused.failed())
        return refused;
    // Comes after the check above, so a refused start leaves the last acquisition's counts
    // readable.
    reset_drop_counts();
    image_transform_->reset();
    auto channel = device_.acquire_stream_channel();
    if (!channel) {
        Error refused = std::move(channel.error());
        // The service gives one client the camera's stream at a time. This
        // process knows its own holders; of another holder the service
        // tells what this client may know.
        if (refused.code == GenTL::GC_ERR_RESOURCE_IN_USE) {
            const bool in_this_process = stream_channel_held_in_this_process(device_.GetID(), this);
            std::optional<gds_ipc_interface::stream_channel_holder_info> holder;
            // The service is asked only when the holder is not in this process; the local answer
            // needs no further call.
            if (!in_this_process)
                holder = query_stream_channel_holder();
            // Only the text is replaced; the error code stays the service's, so callers that test
            // for it are not affected.
            refused.message = stream_channel_refusal_text(in_this_process, holder);
        } else if (refused.code == GenTL::GC_ERR_ACCESS_DENIED && !device_.device_settings_writable()) {
            // Replaces the text only if this client really opened the camera read-only. A denial
            // with write access has another cause, and its own message is kept.
            refused.message = "The camera is opened for reading only (DEVICE_ACCESS_READONLY): an acquisition takes "
                              "its data stream, which needs write access; open the camera with "
                              "DEVICE_ACCESS_CONTROL or DEVICE_ACCESS_EXCLUSIVE to acquire";
        }
        return refused;
    }
    // The handle is stored before the hold is noted, and every undo path drops the handle before
    // it removes the note. Keep both together, since the note is what explains a refusal to other
    // streams in this process.
    stream_channel_ = std::move(*channel);
    note_stream_channel_held(device_.GetID(), this);
    if (Error prepared = prepare_acquisition(); prepared.failed()) {
        // The stop is sent while the channel is still held; only then is the handle dropped. The
        // streaming flag was not raised yet, so it needs no reset here.
        stop_stream_channel();
        stream_channel_ = {};
        note_stream_channel_released(this);
        // The start's own error is the answer; no later stop repeats the undo's.
        untold_stop_ = {};
        return prepared;
    }
    // Raised before the start so that the flag is already set when the first frame can arrive; the
    // failure path below has to take it back.
    device_.set_stream_state_flag(true);
    if (Error started = start_stream_channel(); started.failed()) {
        device_.set_stream_state_flag(false);
        stop_stream_channel();
        stream_channel_ = {};
        note_stream_channel_released(this);
        // As above: the undo's stop may have noted a problem of its own, but the caller gets the
        // start's error and nothing remains to be told later.
        untold_stop_ = {};
        return started;
    }
    return {};
}

// The same steps as the undo of a failed start, except that untold_stop_ is kept: a problem noted
// while stopping waits there for take_untold_stop.
void device_data_stream_base::release_stream_channel()
{
    device_.set_stream_state_flag(false);
    stop_stream_channel();
    stream_channel_ = {};
    note_stream_channel_released(this);
}

void device_data_stream_base::flush_pending_frames()
{
    abort_pending_frames();
}

// --- the service's connection ended ---

void device_data_stream_base::end_for_service_loss()
{
    // The callback learns whether an acquisition was actually ended. Only then is there a stop to
    // tell the consumer about, but access to the camera is released in both cases, as the
    // connection behind it is gone.
    end_acquisition_from_producer([this](bool ended) {
        if (ended)
            untold_stop_ = untold_stop_error(device_.GetID());
        release_camera_access();
    });
}

// Turns the outcome of the stop command into the error that take_untold_stop hands out later. Each
// failure replaces what was noted before, so a stop left behind must be added with
// note_stop_left_behind after this call, not before it.
void device_data_stream_base::note_camera_stop(const std::error_code& told)
{
    // Success leaves an earlier note untouched instead of clearing it.
    if (!told)
        return;
    // The two losses are told apart from a camera that merely refused, because the general text
    // advises on a camera that can still be reached.
    if (is_service_lost(told))
        untold_stop_ = untold_stop_error(device_.GetID());
    else if (is_device_lost(told))
        untold_stop_ = device_lost_error(GenTL::GC_ERR_CUSTOM_ID, device_.GetID(),
                                         "its acquisition was being stopped (the acquisition has ended in this "
                                         "process)");
    else
        untold_stop_ = camera_stop_not_taken(device_.GetID(), told);
}

// When a camera error is already noted, its code stays and only the text grows; the code of the
// second error is dropped.
void device_data_stream_base::note_stop_left_behind(GenTL::Error error)
{
    // Both are told: the buffers still being written into matter to the
    // consumer's memory whatever the camera did with the stop.
    if (untold_stop_.failed())
        untold_stop_.message += " " + error.message;
    else
        untold_stop_ = std::move(error);
}

GenTL::Error device_data_stream_base::take_untold_stop()
{
    // Reading also clears, so each noted stop problem is reported once and a second call returns
    // success.
    return std::exchange(untold_stop_, Error{});
}

// --- statistics and features ---

void device_data_stream_base::count_transmission_drop(std::uint64_t frames) noexcept
{
    transmission_drops_.fetch_add(frames, std::memory_order_relaxed);
}

void device_data_stream_base::count_transform_queue_overrun() noexcept
{
    transform_queue_overruns_.fetch_add(1, std::memory_order_relaxed);
}

// Called at the start of an acquisition, not at its end, so the counts of a finished acquisition
// can still be read.
void device_data_stream_base::reset_drop_counts() noexcept
{
    transmission_drops_.store(0, std::memory_order_relaxed);
    transform_queue_overruns_.store(0, std::memory_order_relaxed);
}

frame_profiler_info device_data_stream_base::profiler_info(const u3vdrv::impl::stream_channel_frame_info& frame)
{
    // Filled by position: the drop counts, underruns, block id, timestamp and incomplete flag must
    // stay in the order in which the structure declares them.
    return {get_num_transmission_drop(), get_num_transform_queue_overrun(), underrun_count(), frame.block_id,
            frame.device_timestamp, frame.incomplete};
}

// The base class builds first because this class adds to its document. Derived items come last and
// can therefore refer to the categories and registers added here.
void device_data_stream_base::build_register_map(Builder& builder)
{
    DataStreamImpl::build_register_map(builder);
    add_DeviceDataStream_and_DeviceInstance_genicam_items(builder);
    add_derived_genicam_items(builder);
}

void device_data_stream_base::add_derived_genicam_items(Builder&) {}

// Each feature is made of two parts: a register that runs the lambda, and a visible node linked to
// it by name. The name strings must match exactly, as nothing else connects the two.
void device_data_stream_base::add_DeviceDataStream_and_DeviceInstance_genicam_items(Builder& builder)
{
    using GenICam::Visibility_t;
    auto& document = builder.document();

    genicam_gen::Category statistics;
    statistics.Name = "StreamStatistics";
    describe(statistics, "Category for stream channel statistics.", "Stream Statistics", Visibility_t::Expert);
    document.add(std::move(statistics));
    append_to_root(document, "StreamStatistics");

    auto& overrun_register = builder.add_read_write_uint64(
        "TransformQueueDropCount_Register",
        [this](std::uint64_t& value) -> Error {
            value = get_num_transform_queue_overrun();
            return {};
        },
        {});
    // The count changes with the frames and not through writes to the node map, so a cached value
    // would go stale.
    overrun_register.Cachable = GenICam::CachingMode_t::NoCache;
    genicam_gen::Integer overruns;
    overruns.Name = "TransformQueueDropCount";
    overruns.NameSpace = GenICam::NameSpace_t::Custom;
    describe(overruns, "Count of frames dropped due to transform queue overrun.", "Transform Queue Drop Count",
             Visibility_t::Expert);
    overruns.Streamable = GenICam::YesNo_t::Yes;
    overruns.Value = decltype(overruns.Value)::from_link("TransformQueueDropCount_Register");
    document.add(std::move(overruns));

    // The value lives in the camera's shared settings block: every process
    // that opened the camera sees it, and it outlives the stream.
    gds_service::device_property_fields* settings = device_.device_settings();
    // The lambdas keep the raw settings pointer, so the settings block has to stay valid as long
    // as this register map is used. Reads are open to every client; only writes are checked.
    builder.add_read_write_bool(
        "DropIncompleteFrames_Register",
        [settings](bool& value) -> Error {
            value = producer_device_base::load_field(settings->drop_incomplete_frames) != 0;
            return {};
        },
        [this, settings](bool value) -> Error {
            // Shared by every client of the camera: a reader may not change it.
            if (!device_.device_settings_writable())
                return {GenTL::GC_ERR_ACCESS_DENIED, "The camera is opened for reading only."};
            producer_device_base::store_field(settings->drop_incomplete_frames, value ? 1U : 0U);
            return {};
        });
    genicam_gen::Boolean drop_incomplete;
    drop_incomplete.Name = "DropIncompleteFrames";
    drop_incomplete.NameSpace = GenICam::NameSpace_t::Custom;
    describe(drop_incomplete, "When enabled, incomplete frames are discarded immediately.", "Drop Incomplete Frames",
             Visibility_t::Guru);
    drop_incomplete.Streamable = GenICam::YesNo_t::Yes;
    drop_incomplete.Value = decltype(drop_incomplete.Value)::from_link("DropIncompleteFrames_Register");
    document.add(std::move(drop_incomplete));

    genicam_gen::Category control;
    control.Name = "DataStreamControl";
    control.NameSpace = GenICam::NameSpace_t::Custom;
    describe(control, "Data Stream Control Category", "Data Stream Control", Visibility_t::Expert);
    // Features are listed by name, so renaming one of them above means changing it here too.
    control.add_feature({"TransformQueueDropCount"});
    control.add_feature({"DropIncompleteFrames"});
    document.add(std::move(control));
    append_to_root(document, "DataStreamControl");
}

// Adds three read-only counters to the StreamStatistics category, the one that the method above
// puts into the document.
void device_data_stream_base::add_DeviceInstance_genicam_items(Builder& builder)
{
    // Builds the register and its visible node from one name: "StreamLostFrameCount" reads from
    // "StreamLostFrameCount_Register". The read function is moved into the register's lambda, so
    // it is called afresh at every read.
    auto add_counter = [&](const char* name, std::function<std::uint64_t()> read, const char* tool_tip,
                           const char* description, const char* display_name) {
        const std::string register_name = std::string(name) + "_Register";
        auto& counter_register = builder.add_read_write_uint64(
            register_name,
            [read = std::move(read)](std::uint64_t& value) -> Error {
                value = read();
                return {};
            },
            {});
        counter_register.Cachable = GenICam::CachingMode_t::NoCache;
        genicam_gen::Integer counter;
        counter.Name = name;
        counter.ToolTip = tool_tip;
        counter.Description = description;
        counter.DisplayName = display_name;
        counter.Visibility = GenICam::Visibility_t::Expert;
        counter.ImposedAccessMode = GenICam::Access_t::RO;
        counter.Value = decltype(counter.Value)::from_link(register_name);
        // The node is moved into the document, so the category must be given the returned
        // reference, not the local variable.
        auto& added = builder.document().add(std::move(counter));
        builder.add_to_category(added, "StreamStatistics", true);
    };
    add_counter(
        "StreamDeliveredFrameCount", [this] { return delivered_count(); },
        "Number of delivered frames since last acquisition start.",
        "Number of delivered frames since last acquisition start. It is not reset until the stream is closed.",
        "Stream Delivered Frame Count");
    add_counter("StreamLostFrameCount", [this] { return underrun_count(); },
                "Number of lost frames due to queue under run.",
                "Number of lost frames due to queue under run. This number is initialized with zero at the time the "
                "stream is opened and incremented every time the data could not be acquired because there was no "
                "buffer in the input buffer pool. It is not reset until the stream is closed.",
                "Stream Lost Frame Count");
    // Reports the same counter as get_num_transmission_drop, so frames that could not be described
    // are counted here along with those lost on the way.
    add_counter("StreamPacketLossFrameCount", [this] { return get_num_transmission_drop(); },
                "Count of frames dropped due to packet loss.", "Count of frames dropped due to packet loss.",
                "Stream Packet Loss Frame Count");
}

// --- delivery ---

bool device_data_stream_base::is_valid_descriptor(const img::img_descriptor& descriptor) noexcept
{
    // make_buffer_descriptor answers a refused image with an all-zero descriptor, which fails
    // every one of these tests.
    return descriptor.width != 0 && descriptor.height != 0 && descriptor.planes[0].pitch != 0 &&
           descriptor.fourcc != 0 && descriptor.planes[0].data != nullptr;
}

bool device_data_stream_base::transform_delivered_frame(const img::img_descriptor& source,
                                                        const img::img_descriptor& destination,
                                                        const frame_profiler_info& info)
{
    // The transform settings are fetched from the device for each frame, not kept from the start
    // of the acquisition.
    return image_transform_->transform_delivered_frame(source, destination, info, device_.transform_settings());
}

// Delivers a frame that already lies in the consumer's buffer. The pipeline gets no destination,
// so the buffer keeps the camera's image and format, and the call serves what the pipeline derives
// from the frame.
void device_data_stream_base::deliver_in_place(Buffer& buffer)
{
    const auto descriptor =
        make_buffer_descriptor(static_cast<std::uint8_t*>(buffer.data), buffer.size, image_record_of(buffer));
    // A frame whose format or size cannot be described is counted as dropped, and its buffer goes
    // back to the input pool, so the consumer never sees it and the pool does not shrink.
    if (!is_valid_descriptor(descriptor)) {
        count_transmission_drop();
        return_buffer_to_input(&buffer);
        return;
    }
    const Buffer::FillInfo fill = buffer.fill_info();
    u3vdrv::impl::stream_channel_frame_info frame;
    frame.block_id = fill.frame_id;
    frame.device_timestamp = fill.timestamp;
    // Fill state 1 marks an incomplete frame and 2 a complete one, the same values that
    // deliver_transformed writes.
    frame.incomplete = fill.fill_state == 1;
    // The result says whether the automatics produced new values; only then is the service told to
    // write them to the camera.
    if (transform_delivered_frame(descriptor, img::img_descriptor{}, profiler_info(frame)))
        send_write_auto_values_cmd();
    // Must be the last step, since the consumer can take the buffer, and queue or revoke it, as
    // soon as it is in the output queue.
    queue_buffer_from_filling_to_output(&buffer);
}

u3vdrv::impl::stream_channel_image_info device_data_stream_base::converted_image_of(
    const u3vdrv::impl::stream_channel_image_info& image)
{
    gds_service::device_property_fields* settings = device_.device_settings();
    u3vdrv::impl::stream_channel_image_info converted;
    converted.size_x = image.size_x;
    converted.size_y = image.size_y;
    // Without an output format (none set since the start, or one the
    // producer does not know) the frame keeps the camera's format and size.
    const std::uint32_t output_format = processed_pixel_format();
    // Read separately from a block that other processes may write, so the values used are the
    // local copies and not a second read after the check.
    const std::int32_t width = producer_device_base::load_field(settings->output_width);
    const std::int32_t height = producer_device_base::load_field(settings->output_height);
    // All three must be set for the output size to count. A 1920x1080 frame with output 640x480
    // becomes 640x480; with output 640x0 it keeps 1920x1080, though the output format still
    // applies.
    if (output_format != 0 && width > 0 && height > 0) {
        converted.size_x = static_cast<std::uint32_t>(width);
        converted.size_y = static_cast<std::uint32_t>(height);
    }
    // Converted rows are packed, so the descriptor is made without padding even if the camera's
    // rows have some.
    converted.padding_x = 0;
    converted.pixel_format = output_format != 0 ? output_format : image.pixel_format;
    return converted;
}

std::optional<std::uint64_t> device_data_stream_base::converted_frame_size()
{
    // Known before a frame comes only when the output sets its own size.
    const u3vdrv::impl::stream_channel_image_info converted = converted_image_of({});
    // An empty image was passed in, so a size of 0 here means that the converted frame would take
    // the camera's size, which is not known yet.
    if (converted.size_x == 0 || converted.size_y == 0)
        return std::nullopt;
    return required_buffer_size(converted);
}

// Converts a frame from foreign memory into a buffer of the input pool. The order is fixed: take a
// large enough buffer, convert, append the chunk data behind the converted image, write all fill
// info in one step, and only then queue the buffer for output.
void device_data_stream_base::deliver_transformed(const std::uint8_t* source_data, std::uint64_t source_size,
                                                  const u3vdrv::impl::stream_channel_frame_info& frame,
                                                  const u3vdrv::impl::stream_channel_image_info& image)
{
    u3vdrv::impl::stream_channel_image_info destination_image = converted_image_of(image);
    // Only a buffer the converted image fits into, wherever it lies in the
    // pool: a smaller one would never be filled, and taking it would hold
    // back the good ones behind it. Only the input pool's own lock: a hook
    // may wait for this thread while the core holds the stream mutex.
    const std::uint64_t required = required_buffer_size(destination_image).value_or(0);
    // If the converted image cannot be described, the required size is 0 and any buffer fits; the
    // descriptor check below then fails, the frame is counted as dropped and the buffer returned.
    Buffer* buffer = take_input_buffer_locked(true, static_cast<size_t>(required));
    if (buffer == nullptr) {
        // Warns only if a waiting buffer is too small. An empty pool is an ordinary underrun and
        // stays silent here.
        if (const auto smallest = smallest_queued_buffer_size(); smallest && *smallest < required)
            GDS_LOG_LIMITED(log::level::warn, log::channel::def,
                            "{}: a buffer of {} bytes in the input pool is too small for the converted frame "
                            "(expected at least {} bytes): it stays queued and is not filled.",
                            GetID(), *smallest, required);
        return;
    }
    // Becomes the buffer's reported data size further down, so it is the whole buffer and not only
    // the image.
    destination_image.valid_payload_size = buffer->size;

    // The transform only reads the source: the chunk data behind it is
    // copied from there afterwards.
    const auto source =
        make_buffer_descriptor(const_cast<std::uint8_t*>(source_data), source_size, image);
    auto* destination_data = static_cast<std::uint8_t*>(buffer->data);
    // Made from the real buffer size, so the pipeline gets a destination only if all its rows lie
    // inside the buffer.
    const auto destination = make_buffer_descriptor(destination_data, buffer->size, destination_image);
    // The buffer has left the input pool by now, so leaving without returning it would lose it for
    // the rest of the acquisition.
    if (!is_valid_descriptor(source) || !is_valid_descriptor(destination)) {
        count_transmission_drop();
        return_buffer_to_input(buffer);
        return;
    }

    if (transform_delivered_frame(source, destination, profiler_info(frame)))
        send_write_auto_values_cmd();
    // A destination the pipeline left as it was holds an older frame's bytes
    // or none: the consumer sees the frame as incomplete, and the log says why.
    const bool converted = image_transform_->destination_written();
    if (!converted)
        GDS_LOG_LIMITED(log::level::warn, log::channel::def,
                        "{}: frame {} of {}x{} could not be converted from pixel format 0x{:08X} to 0x{:08X} "
                        "(a size the conversion cannot take): delivered as incomplete.",
                        GetID(), frame.block_id, image.size_x, image.size_y, image.pixel_format,
                        destination_image.pixel_format);
    // Appended after the conversion because it lies directly behind the converted image. The
    // number of bytes received, not the size of the source memory, marks where the camera's chunk
    // data ends.
    const chunk_fill chunks = frame.has_chunk_data
                                  ? attach_chunk_data(destination, destination_data, buffer->size, source,
                                                      source_data, frame.payload_bytes_received)
                                  : image_only(destination);
    // In one step, as on the unprocessed path: a consumer's buffer query
    // never sees this frame's id beside the last frame's chunk flag or size.
    buffer->update_fill_info([&](Buffer::FillInfo& fill) {
        fill.width = destination_image.size_x;
        fill.height = destination_image.size_y;
        fill.x_padding = 0;
        fill.pixel_format = destination_image.pixel_format;
        fill.data_size = destination_image.valid_payload_size;
        fill.frame_id = frame.block_id;
        fill.timestamp = frame.device_timestamp;
        fill.chunk_layout_id = frame.chunk_layout_id;
        fill.size_filled = chunks.size_filled;
        fill.contains_chunk_data = chunks.contains_chunk_data;
        // A frame also counts as incomplete when the camera sent all of it but the conversion
        // wrote nothing.
        fill.fill_state = frame.incomplete || !converted ? 1 : 2;
    });
    queue_buffer_from_filling_to_output(buffer);
}

std::uint32_t device_data_stream_base::processed_pixel_format() noexcept
{
    // Looked up from the shared block at each call, so a new output format applies from the next
    // frame on. The result is 0 when there is no usable format.
    return output_format_.pixel_format(producer_device_base::load_field(device_.device_settings()->output_fourcc));
}

// Moves the chunk data from behind the source image to behind the converted one and corrects the
// image length stored in it. With a source image of 1000 bytes and 1040 received, 40 bytes are
// moved; a converted image of 3000 bytes then needs a buffer of exactly 3040. False means that the
// buffer holds the image only.
bool device_data_stream_base::copy_chunk_data(const img::img_descriptor& source, const std::uint8_t* source_data,
                                              std::uint64_t source_filled, const img::img_descriptor& destination,
                                              std::uint8_t* destination_data, std::uint64_t destination_size)
{
    // A negative size would become a huge unsigned number in the casts below and defeat the range
    // checks.
    if (source.size < 0 || destination.size < 0 || source_data == nullptr || destination_data == nullptr)
        return false;
    const auto source_image = static_cast<std::uint64_t>(source.size);
    const auto destination_image = static_cast<std::uint64_t>(destination.size);
    // Nothing was received behind the image, for instance because the frame was cut short. The
    // test also keeps the subtraction below from wrapping.
    if (source_image >= source_filled)
        return false;
    const std::uint64_t chunk_length = source_filled - source_image;
    // The shortest tail is the image chunk's own id and length, two 32-bit words, and chunk data
    // comes in multiples of 4 bytes. The lower bound also covers the read and write at offset 4
    // below.
    if (chunk_length < 8 || chunk_length % 4 != 0) {
        GDS_LOG_LIMITED(log::level::warn, log::channel::def, "Invalid chunk data size of {}.", chunk_length);
        return false;
    }
    if (destination_image >= destination_size) {
        GDS_LOG_LIMITED(log::level::warn, log::channel::def, "Invalid chunk data {}.", chunk_length);
        return false;
    }
    // Trailing chunk data is read backwards from the end of the buffer, so it must end at the last
    // byte. In a larger buffer it would not be found, and the frame is delivered without it.
    if (chunk_length != destination_size - destination_image)
        return false;
    std::memcpy(destination_data + destination_image, source_data + source_image, chunk_length);

    std::uint32_t image_chunk_length = 0;
    // Each chunk is followed by its id and then its length, so the second word of the tail is the
    // length of the image chunk. It is copied with memcpy because this offset need not be aligned.
    std::memcpy(&image_chunk_length, destination_data + destination_image + 4, sizeof image_chunk_length);
    std::uint32_t patched = image_chunk_length;
    // The length is replaced only if it equals the source image's size, in either byte order, and
    // is written back in the order it was found in. For 1000 bytes converted to 3000, a stored
    // 1000 becomes 3000; any other value stays as the camera sent it.
    if (image_chunk_length == static_cast<std::uint32_t>(source_image))
        patched = static_cast<std::uint32_t>(destination_image);
    else if (image_chunk_length == std::byteswap(static_cast<std::uint32_t>(source_image)))
        patched = std::byteswap(static_cast<std::uint32_t>(destination_image));
    std::memcpy(destination_data + destination_image + 4, &patched, sizeof patched);
    return true;
}

device_data_stream_base::chunk_fill device_data_stream_base::image_only(const img::img_descriptor& destination) noexcept
{
    // A negative size counts as 0 so that it does not turn into a huge filled size in the unsigned
    // field.
    return {false, static_cast<std::uint64_t>(destination.size < 0 ? 0 : destination.size)};
}

device_data_stream_base::chunk_fill device_data_stream_base::attach_chunk_data(
    const img::img_descriptor& destination, std::uint8_t* destination_data, std::uint64_t destination_size,
    const img::img_descriptor& source, const std::uint8_t* source_data, std::uint64_t source_filled)
{
    // A failed copy costs only the chunk data: the converted image is still delivered, with the
    // image size as its filled size and the chunk flag off.
    if (!copy_chunk_data(source, source_data, source_filled, destination, destination_data, destination_size))
        return image_only(destination);
    // The whole buffer counts as filled only once chunk data sits at its end.
    return {true, destination_size};
}

} // namespace gds_producer

// The emulated camera's behaviour: which registers a host may write and what
// the writes do (stream set-up, acquisition, events), the default-pipe
// requests a USB3 Vision device answers, GenCP on the control endpoints, and
// frames and events sent on the scheduler's thread.
#include "usb_camera/camera.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "usb_camera/bootstrap_memory.h"
#include "usb_camera/event_packet.h"
#include "usb_camera/frame_builder.h"
#include "usb_camera/gencp_responder.h"
#include "usb_camera/genicam_description.h"
#include "usb_camera/register_space.h"
#include "flash_model/nor_flash.h"
#include "usb_camera/scheduler.h"
#include "usb_camera/u3v_protocol.h"
#include "usb_camera/usbfs_node.h"
#include "usb_camera/wire.h"

namespace usb_camera {
namespace {

// Event packets the camera keeps when the host does not take them.
constexpr size_t event_queue_limit = 64;

// Reads four bytes from offset 0, so it suits only the handlers of registers that are added with a
// length of 4.
uint32_t as_u32(std::span<const uint8_t> value)
{
    return wire::get<uint32_t>(value, 0);
}

} // namespace

// Members are initialised in the order the class declares them, so `options_` is filled first and
// everything after it reads `options_`, not the moved-from parameter. If the archive cannot be
// made, `zip_` is left empty. The responder is given `*memory_`, and power_on() clears and refills
// that same object instead of replacing it.
camera::camera(std::recursive_mutex& lock, scheduler& timer, camera_options options)
    : lock_(lock), timer_(timer), options_(std::move(options)), descriptors_(make_camera_descriptors(options_)),
      xml_(options_.description ? options_.description->xml : make_genicam_xml(options_)),
      zip_(make_zip(options_.description ? options_.description->file_name : genicam_file_name(options_), xml_)
               .value_or(std::vector<uint8_t>{})),
      memory_(std::make_unique<register_space>()),
      responder_(std::make_unique<gencp_responder>(
          *memory_, gencp_limits{options_.maximum_command_transfer_length,
                                 options_.maximum_acknowledge_transfer_length, options_.written_length_field,
                                 options_.strict_alignment})),
      origin_(std::chrono::steady_clock::now()), user_name_(options_.user_defined_name)
{
    power_on();
}

camera::~camera()
{
    // Callbacks on the timer capture `this`, so they are cancelled under the lock before any
    // member goes away.
    std::lock_guard guard(lock_);
    timer_.cancel(this);
}

// Brings registers and streaming state back to their start values. `frames_sent_`,
// `commands_received_`, the queued frame faults and the string-read count are not touched, so they
// run on across a power cycle.
void camera::power_on()
{
    // Goes first: a frame tick left over from before would run beside the one a new acquisition
    // schedules, because `tick_scheduled_` is set to false below.
    timer_.cancel(this);
    camera_options current = options_;
    // The name the host last wrote replaces the configured one in a copy of the options. After a
    // write of "cam7" the register therefore shows "cam7" again at the next power-on, while
    // `options_` keeps its original name.
    current.user_defined_name = user_name_;
    memory_->clear();
    lay_out_memory(*memory_, current, place_manifest_files(current, xml_, zip_));
    if (options_.file_access) {
        // The file-access device is created once and kept; only its layout is repeated, because
        // the memory has just been cleared.
        if (!files_)
            files_ = std::make_unique<file_access_device>();
        files_->lay_out(*memory_);
    }
    add_register_effects();
    if (options_.scratch_size > 0) {
        // The scratch area is cut to the layout's limit, however large the option asks for. It is
        // added without a handler, so writes there have no side effect in this class.
        const uint64_t size = std::min<uint64_t>(options_.scratch_size, u3v::layout::scratch_limit);
        memory_->add_block(u3v::layout::scratch_base, size);
        memory_->add_register(u3v::layout::scratch_base, size);
    }
    responder_->set_unresponsive(false);
    acquiring_ = false;
    tick_scheduled_ = false;
    next_block_id_ = 0;
    event_request_id_ = 0;
    stream_control_writes_.clear();
}

// Stores a plain pointer that the camera does not own; detach() has to clear it before the node
// goes away. Registers are not reset here, that is power_on()'s work.
void camera::attach(usbfs_node* node, uint8_t device_address, std::string sysfs_name)
{
    node_ = node;
    device_address_ = device_address;
    sysfs_name_ = std::move(sysfs_name);
}

// Cancels ticks, delayed trailers and delayed acknowledges along with the connection. Memory is
// left alone, so SI_Control and the other registers still read as they were until the next
// power-on.
void camera::detach()
{
    node_ = nullptr;
    device_address_ = 0;
    sysfs_name_.clear();
    acquiring_ = false;
    tick_scheduled_ = false;
    timer_.cancel(this);
}

// Attaches the write handlers. They count on running before the new value is stored:
// write_stream_control() and write_feature() read the old state from memory and get the new value
// as an argument. Registers that trigger an action instead of holding a setting (timestamp latch,
// event test, acquisition start and stop) are added with a final `false`.
void camera::add_register_effects()
{
    using namespace u3v;
    register_space& m = *memory_;
    if (options_.user_name_available) {
        m.add_register(abrm::user_defined_name, abrm::string_size, [this](std::span<const uint8_t> value) {
            const auto* text = reinterpret_cast<const char*>(value.data());
            // strnlen() stops at the first NUL but never runs past the field, so a name that fills
            // the register without a terminator is taken whole.
            user_name_.assign(text, strnlen(text, value.size()));
            return status::success;
        });
    }
    m.add_register(abrm::device_configuration, 8);
    m.add_register(abrm::heartbeat_timeout, 4);
    m.add_register(abrm::timestamp_latch, 4, [this](std::span<const uint8_t> value) {
        // Only bit 0 latches. The timestamp register is not running by itself; it keeps the value
        // of the last latch.
        if ((as_u32(value) & 1u) != 0) {
            memory_->set<uint64_t>(abrm::timestamp, timestamp_now());
        }
        return status::success;
    }, false);
    m.add_register(abrm::access_privilege, 4);
    m.add_register(layout::sbrm_base + sbrm::u3vcp_configuration, 8);

    m.add_register(layout::sirm_base + sirm::si_control, 4,
                   [this](std::span<const uint8_t> value) { return write_stream_control(as_u32(value)); });
    for (uint64_t offset : {sirm::maximum_leader_size, sirm::payload_transfer_size, sirm::payload_transfer_count,
                            sirm::payload_final_transfer1_size, sirm::payload_final_transfer2_size,
                            sirm::maximum_trailer_size}) {
        const uint64_t address = layout::sirm_base + offset;
        // One lambda serves all six registers, so each captures its own `address` by value; a
        // reference to the loop variable would dangle.
        m.add_register(address, 4, [this, address](std::span<const uint8_t> value) {
            return write_stream_setup(address, as_u32(value));
        });
    }

    m.add_register(layout::eirm_base + eirm::ei_control, 4, [this](std::span<const uint8_t> value) {
        // Any write with bit 0 clear discards the event packets still waiting, even if events were
        // already off.
        if ((as_u32(value) & 1u) == 0 && node_ != nullptr) {
            node_->drop_in(event_endpoint);
        }
        return status::success;
    });
    m.add_register(layout::eirm_base + eirm::event_test_control, 4, [this](std::span<const uint8_t> value) {
        if ((as_u32(value) & 1u) != 0) {
            // The test event takes the normal path through queue_event(), so with events disabled
            // nothing is sent, yet the write still succeeds.
            queue_event(event_id::test, {});
        }
        return status::success;
    }, false);

    for (uint64_t address : {feature::width, feature::height, feature::pixel_format, feature::acquisition_mode,
                             feature::exposure_time, feature::gain, feature::tl_params_locked,
                             feature::event_notification}) {
        m.add_register(address, 4, [this, address](std::span<const uint8_t> value) {
            return write_feature(address, as_u32(value));
        });
    }
    for (uint64_t address : {feature::acquisition_start, feature::acquisition_stop}) {
        m.add_register(address, 4, [this, address](std::span<const uint8_t> value) {
            return write_feature(address, as_u32(value));
        }, false);
    }
}

// Judges one feature write and carries out its side effects. The written value itself is not
// stored here; the returned status is the verdict on it.
uint16_t camera::write_feature(uint64_t address, uint32_t value)
{
    using namespace u3v;
    register_space& m = *memory_;
    const bool locked = m.get<uint32_t>(feature::tl_params_locked) != 0;
    // Starts from the format in the registers; the one field being written is then replaced by
    // `value`, since memory still holds the old one.
    image_format format{m.get<uint32_t>(feature::width), m.get<uint32_t>(feature::height),
                        m.get<uint32_t>(feature::pixel_format)};
    // Exposure time and gain arrive as the raw bits of a float: 0x41200000 is 10.0f, the lowest
    // exposure accepted. A NaN fails both range comparisons and is refused.
    const auto as_float = std::bit_cast<float>(value);
    switch (address) {
    case feature::width:
    case feature::height:
    case feature::pixel_format:
        // The lock is tested before the acquisition state, so a write that meets both gets
        // access_denied, not busy.
        if (locked) {
            return status::access_denied;
        }
        if (acquiring_) {
            return status::busy;
        }
        if (address == feature::width) {
            // With a large enough maximum, 20 is accepted, 18 fails because 18 % 4 is 2, and 12
            // fails because it is below 16.
            if (value < 16 || value > options_.max_width || value % 4 != 0) {
                return status::invalid_parameter;
            }
            format.width = value;
        } else if (address == feature::height) {
            if (value < 1 || value > options_.max_height) {
                return status::invalid_parameter;
            }
            format.height = value;
        } else {
            // A pixel format without a known pixel size counts as unsupported.
            if (bytes_per_pixel(value) == 0) {
                return status::invalid_parameter;
            }
            format.pixel_format = value;
        }
        // Both copies of the payload size must change together: write_stream_control() compares
        // the host's transfer set-up with the one in the SIRM block.
        m.set<uint32_t>(feature::payload_size, static_cast<uint32_t>(payload_size(format)));
        m.set<uint64_t>(layout::sirm_base + sirm::required_payload_size, payload_size(format));
        return status::success;
    case feature::acquisition_mode:
        if (locked) {
            return status::access_denied;
        }
        return value <= acquisition_mode::single_frame ? status::success : status::invalid_parameter;
    case feature::exposure_time:
        return as_float >= 10.0f && as_float <= 1'000'000.0f ? status::success : status::invalid_parameter;
    case feature::gain:
        return as_float >= 0.0f && as_float <= 24.0f ? status::success : status::invalid_parameter;
    case feature::tl_params_locked:
        return value <= 1 ? status::success : status::invalid_parameter;
    case feature::event_notification:
        // A bit mask check: the exposure-end bit may be set or clear, and any other bit makes the
        // write fail.
        return (value & ~event_notification_exposure_end) == 0 ? status::success : status::invalid_parameter;
    case feature::acquisition_start:
        if (value != 0) {
            start_acquisition();
        }
        return status::success;
    case feature::acquisition_stop:
        if (value != 0) {
            // Only the flag is cleared. A tick already on the timer still fires, and frame_tick()
            // then returns without a frame.
            acquiring_ = false;
        }
        return status::success;
    default:
        // add_register_effects() routes only the addresses listed above to this method, so its own
        // handlers do not end here.
        return status::write_protect;
    }
}

// Acts on changes of bit 0 only. Writing 1 while the stream is already on neither repeats the
// set-up check nor restarts the block numbers.
uint16_t camera::write_stream_control(uint32_t value)
{
    using namespace u3v;
    const register_space& m = *memory_;
    const uint64_t sirm_base = layout::sirm_base;
    const bool was_enabled = (m.get<uint32_t>(sirm_base + sirm::si_control) & 1u) != 0;
    const bool enable = (value & 1u) != 0;
    // Recorded before the checks, so values that are then refused with wrong_config appear in the
    // list too.
    stream_control_writes_.push_back(value);
    if (enable && !was_enabled) {
        stream_setup setup{m.get<uint32_t>(sirm_base + sirm::maximum_leader_size),
                           m.get<uint32_t>(sirm_base + sirm::payload_transfer_size),
                           m.get<uint32_t>(sirm_base + sirm::payload_transfer_count),
                           m.get<uint32_t>(sirm_base + sirm::payload_final_transfer1_size),
                           m.get<uint32_t>(sirm_base + sirm::payload_final_transfer2_size),
                           m.get<uint32_t>(sirm_base + sirm::maximum_trailer_size)};
        // The host must have made room for a whole block before streaming starts.
        if (setup.maximum_leader_size < image_leader_size || setup.maximum_trailer_size < image_trailer_size ||
            setup.capacity() < m.get<uint64_t>(sirm_base + sirm::required_payload_size)) {
            return status::wrong_config;
        }
        // Block numbers restart at 0 each time the stream goes from disabled to enabled.
        next_block_id_ = 0;
    } else if (!enable && was_enabled && node_ != nullptr) {
        // Transfers still queued from the old stream are discarded, so they cannot be mixed with
        // blocks of the next one.
        node_->drop_in(stream_endpoint);
    }
    return status::success;
}

uint16_t camera::write_stream_setup(uint64_t address, uint32_t value)
{
    using namespace u3v;
    if ((memory_->get<uint32_t>(layout::sirm_base + sirm::si_control) & 1u) != 0) {
        return status::access_denied;  // only while the stream is disabled
    }
    // With an exponent of 10 the alignment is 1024: a size of 2048 passes, 1536 leaves 512 and is
    // refused. Zero passes, which lets the host leave a final transfer unused. The leader size,
    // trailer size and transfer count are not bound to the alignment.
    const uint32_t alignment = 1u << options_.stream_alignment_exponent;
    const bool transfer_size = address == layout::sirm_base + sirm::payload_transfer_size ||
                               address == layout::sirm_base + sirm::payload_final_transfer1_size ||
                               address == layout::sirm_base + sirm::payload_final_transfer2_size;
    if (transfer_size && value % alignment != 0) {
        return status::invalid_parameter;
    }
    return status::success;
}

void camera::start_acquisition()
{
    acquiring_ = true;
    // At most one tick may be pending. Without this flag, a stop and start within one frame
    // interval would leave two chains of ticks and double the frame rate.
    if (!tick_scheduled_) {
        tick_scheduled_ = true;
        timer_.at(std::chrono::steady_clock::now() + options_.frame_interval, this, [this] { frame_tick(); });
    }
}

void camera::frame_tick()
{
    // Cleared before anything else, because this tick is now used up; otherwise
    // start_acquisition() would believe one was still on its way and never schedule again.
    tick_scheduled_ = false;
    if (!acquiring_) {
        return;
    }
    produce_frame();
    // Single-frame mode ends after one tick, even when produce_frame() returned early and sent
    // nothing.
    if (memory_->get<uint32_t>(u3v::feature::acquisition_mode) == u3v::acquisition_mode::single_frame) {
        acquiring_ = false;
        return;
    }
    tick_scheduled_ = true;
    // Counted from now, after the frame was built, so the real period is slightly longer than
    // `frame_interval`.
    timer_.at(std::chrono::steady_clock::now() + options_.frame_interval, this, [this] { frame_tick(); });
}

void camera::produce_frame()
{
    using namespace u3v;
    // Returning here uses up neither a block number nor a queued frame fault; both wait for a
    // frame that can go out.
    if (node_ == nullptr || responder_->unresponsive() || !streaming_enabled()) {
        return;
    }
    const register_space& m = *memory_;
    const uint64_t s = layout::sirm_base;
    const stream_setup setup{m.get<uint32_t>(s + sirm::maximum_leader_size),
                             m.get<uint32_t>(s + sirm::payload_transfer_size),
                             m.get<uint32_t>(s + sirm::payload_transfer_count),
                             m.get<uint32_t>(s + sirm::payload_final_transfer1_size),
                             m.get<uint32_t>(s + sirm::payload_final_transfer2_size),
                             m.get<uint32_t>(s + sirm::maximum_trailer_size)};
    const image_format format{m.get<uint32_t>(feature::width), m.get<uint32_t>(feature::height),
                              m.get<uint32_t>(feature::pixel_format), options_.pattern_dim_shift};
    frame_fault fault;
    // Each frame takes one fault from the front of the queue. With none queued, the
    // default-constructed fault applies.
    if (!frame_faults_.empty()) {
        fault = frame_faults_.front();
        frame_faults_.pop_front();
    }
    // The 2 stands for leader and trailer. With a transfer count of 4 and only the first final
    // transfer in use, a frame is 4 + 1 + 0 + 2 = 7 transfers; with three frame buffers, frames
    // are lost once 21 transfers are waiting.
    const size_t transfers_per_frame = size_t{setup.payload_transfer_count} +
                                       (setup.payload_final_transfer1_size != 0 ? 1 : 0) +
                                       (setup.payload_final_transfer2_size != 0 ? 1 : 0) + 2;
    if (node_->queued_in(stream_endpoint) >= options_.frame_buffer_count * transfers_per_frame) {
        fault.drop_frame = true;  // the camera's frame buffer is full: this frame is lost
    }
    // A dropped frame still takes a number, so the host can see the loss as a gap in the block
    // ids.
    const uint64_t block_id = next_block_id_++;
    const uint64_t timestamp = timestamp_now();
    frame_pieces frame = build_frame_pieces(setup, format, block_id, timestamp, fault);
    // The trailer is the last piece, so it is taken off and sent later by the timer. When the
    // fault drops the trailer, the last piece would be something else, hence the test.
    if (fault.trailer_delay.count() > 0 && !fault.drop_trailer && !frame.pieces.empty()) {
        const frame_pieces::piece trailer = frame.pieces.back();
        frame.pieces.pop_back();
        timer_.at(std::chrono::steady_clock::now() + fault.trailer_delay, this, [this, bytes = frame.bytes, trailer] {
            // Checked again when the timer fires, since the host may have disabled the stream
            // during the delay.
            if (node_ != nullptr && streaming_enabled()) {
                node_->queue_in(stream_endpoint, bytes, trailer.offset, trailer.length);
            }
        });
    }
    for (const auto& piece : frame.pieces) {
        node_->queue_in(stream_endpoint, frame.bytes, piece.offset, piece.length);
    }
    // Frames with other faults are counted too, and a frame whose trailer is delayed counts at
    // once.
    if (!fault.drop_frame) {
        ++frames_sent_;
    }
    // The event is sent for dropped frames as well. Its 16 bytes are the frame's block id and
    // timestamp, so the host can match the two.
    if ((m.get<uint32_t>(feature::event_notification) & event_notification_exposure_end) != 0) {
        std::vector<uint8_t> data;
        wire::appender(data).u64(block_id).u64(timestamp);
        queue_event(event_id::exposure_end, data);
    }
}

// Returns nothing, so a caller cannot tell whether the event was queued or lost.
void camera::queue_event(uint16_t event_id, std::span<const uint8_t> data)
{
    using namespace u3v;
    if (node_ == nullptr || responder_->unresponsive() ||
        (memory_->get<uint32_t>(layout::eirm_base + eirm::ei_control) & 1u) == 0) {
        return;
    }
    // The request id advances before the size and queue checks, so an event lost there leaves a
    // gap in the ids; one refused above does not. After 65535 the id wraps to 0.
    auto packet = make_event_packet(event_request_id_++, event_id, timestamp_now(), data);
    // At the limit the new event is lost and the 64 already waiting are kept.
    if (packet.size() > options_.maximum_event_transfer_length ||
        node_->queued_in(event_endpoint) >= event_queue_limit) {
        return;
    }
    node_->queue_in(event_endpoint, std::move(packet));
}

// Nanoseconds since the camera object was constructed. power_on() does not move the origin, so
// timestamps go on rising across a re-plug.
uint64_t camera::timestamp_now() const
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - origin_).count());
}

std::string camera::string_descriptor_text(uint8_t index) const
{
    switch (index) {
    case string_index::manufacturer: return options_.vendor_name;
    case string_index::product: return options_.model_name;
    case string_index::serial: return options_.serial_number;
    case string_index::device_guid: return make_device_guid(options_);
    case string_index::family_name: return options_.family_name;
    case string_index::device_version: return options_.device_version;
    case string_index::manufacturer_info: return options_.manufacturer_info;
    // The live name, not the configured one, so the descriptor follows what the host wrote to the
    // register.
    case string_index::user_defined_name: return user_name_;
    default: return {};
    }
}

std::optional<std::vector<uint8_t>> camera::control_request(const setup_packet& setup,
                                                            std::span<const uint8_t> out_data)
{
    constexpr uint8_t standard_device_in = 0x80;
    constexpr uint8_t get_descriptor = 6;
    if (setup.request_type == standard_device_in && setup.request == get_descriptor) {
        // The high byte of the value is the descriptor type, the low byte its index: 0x0301 asks
        // for string (3) number 1. Index 0 is the language list, and type 0x0F is the BOS
        // descriptor.
        const uint8_t type = static_cast<uint8_t>(setup.value >> 8);
        const uint8_t index = static_cast<uint8_t>(setup.value);
        if (type == 3 && index == 0) {
            return make_language_descriptor();
        }
        if (type == 3 && index < string_index::count) {
            return make_string_descriptor(string_descriptor_text(index));
        }
        if (type == 0x0F && index == 0) {
            return descriptors_.bos;
        }
        return std::nullopt;
    }
    // Bits 5 and 6 of the request type are zero for standard requests, so those never reach the
    // handler. For 0xC1 the mask gives 0x40, a vendor request.
    if ((setup.request_type & 0x60) != 0 && vendor_handler_) {
        return vendor_handler_(setup, out_data);
    }
    return std::nullopt;  // USB3 Vision defines no class requests; unknown requests stall
}

void camera::leave_string_reads_unanswered(unsigned count)
{
    std::lock_guard guard(lock_);
    unanswered_string_reads_ = count;
}

// Has a side effect: each matching string read that is asked about here uses up one of the
// unanswered reads.
bool camera::leaves_unanswered(const setup_packet& setup)
{
    constexpr uint8_t standard_device_in = 0x80;
    constexpr uint8_t get_descriptor = 6;
    const bool string_read = setup.request_type == standard_device_in && setup.request == get_descriptor &&
                             (setup.value >> 8) == 3 && (setup.value & 0xFF) != 0;
    if (!string_read || unanswered_string_reads_ == 0) {
        return false;
    }
    --unanswered_string_reads_;
    return true;
}

void camera::keep_discarded_stream_requests(bool keep)
{
    std::lock_guard guard(lock_);
    keep_discarded_stream_requests_ = keep;
}

bool camera::keeps_discarded(uint8_t endpoint)
{
    return keep_discarded_stream_requests_ && endpoint == u3v::stream_endpoint;
}

void camera::keep_released_stream_requests(bool keep)
{
    std::lock_guard guard(lock_);
    keep_released_stream_requests_ = keep;
}

bool camera::keeps_released(uint8_t endpoint)
{
    return keep_released_stream_requests_ && endpoint == u3v::stream_endpoint;
}

// A result of false stalls the endpoint. Data for another endpoint, or while unplugged, is
// accepted and ignored.
bool camera::bulk_out(uint8_t endpoint, std::span<const uint8_t> data)
{
    if (endpoint != u3v::control_out_endpoint || node_ == nullptr) {
        return true;
    }
    // Counted before the responder sees it, so commands that are stalled or get no answer are
    // included.
    ++commands_received_;
    gencp_reply reply = responder_->handle(data);
    if (reply.stall) {
        return false;
    }
    for (timed_packet& packet : reply.packets) {
        // Packets without delay are queued at once, in order; a delayed one can be overtaken by
        // those after it.
        if (packet.delay.count() == 0) {
            node_->queue_in(u3v::control_in_endpoint, std::move(packet.bytes));
        } else {
            timer_.at(std::chrono::steady_clock::now() + packet.delay, this, [this, bytes = std::move(packet.bytes)] {
                if (node_ != nullptr) {
                    node_->queue_in(u3v::control_in_endpoint, bytes);
                }
            });
        }
    }
    return true;
}

void camera::endpoint_reset(uint8_t)
{
    // What was queued on the endpoint is already gone; the next block, event or
    // acknowledge starts cleanly.
}

bool camera::plugged() const
{
    std::lock_guard guard(lock_);
    return node_ != nullptr;
}

uint8_t camera::device_address() const
{
    std::lock_guard guard(lock_);
    return device_address_;
}

std::string camera::sysfs_name() const
{
    std::lock_guard guard(lock_);
    return sysfs_name_;
}

std::optional<std::vector<uint8_t>> camera::read_memory(uint64_t address, size_t length) const
{
    std::lock_guard guard(lock_);
    // The range is checked before bytes() is called, and the result is a copy that stays valid
    // once the lock is released.
    if (!memory_->contains(address, length)) {
        return std::nullopt;
    }
    auto bytes = memory_->bytes(address, length);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::vector<std::string> camera::file_operations() const
{
    std::lock_guard guard(lock_);
    return files_ ? files_->operations : std::vector<std::string>{};
}

// An empty result can mean no file-access device, no such selector, or a file without content.
std::vector<uint8_t> camera::file(uint32_t selector) const
{
    std::lock_guard guard(lock_);
    if (!files_)
        return {};
    const auto found = files_->files.find(selector);
    return found != files_->files.end() ? found->second : std::vector<uint8_t>{};
}

void camera::set_file(uint32_t selector, std::vector<uint8_t> content)
{
    std::lock_guard guard(lock_);
    // Without a file-access device the content is discarded silently.
    if (files_)
        files_->files[selector] = std::move(content);
}

std::optional<uint32_t> camera::read_u32(uint64_t address) const
{
    // read_memory() takes the lock and returns a copy, so none is needed here.
    auto bytes = read_memory(address, 4);
    if (!bytes) {
        return std::nullopt;
    }
    return wire::get<uint32_t>(*bytes, 0);
}

uint16_t camera::write_memory(uint64_t address, std::span<const uint8_t> data)
{
    std::lock_guard guard(lock_);
    return memory_->write(address, data);
}

std::string camera::user_defined_name() const
{
    std::lock_guard guard(lock_);
    return user_name_;
}

void camera::send_event(uint16_t event_id, std::span<const uint8_t> data)
{
    std::lock_guard guard(lock_);
    queue_event(event_id, data);
}

// Sends the bytes as they are: no transfer size check, no queue limit and no request id used. Only
// the plugged, responsive and events-enabled conditions of queue_event() remain.
void camera::send_event_packet(std::vector<uint8_t> packet)
{
    std::lock_guard guard(lock_);
    if (node_ != nullptr && !responder_->unresponsive() &&
        (memory_->get<uint32_t>(u3v::layout::eirm_base + u3v::eirm::ei_control) & 1u) != 0) {
        node_->queue_in(u3v::event_endpoint, std::move(packet));
    }
}

bool camera::events_enabled() const
{
    std::lock_guard guard(lock_);
    return (memory_->get<uint32_t>(u3v::layout::eirm_base + u3v::eirm::ei_control) & 1u) != 0;
}

bool camera::streaming_enabled() const
{
    // produce_frame() calls this as well; the mutex is recursive, so a thread that already holds
    // it can enter.
    std::lock_guard guard(lock_);
    return (memory_->get<uint32_t>(u3v::layout::sirm_base + u3v::sirm::si_control) & 1u) != 0;
}

std::vector<uint32_t> camera::stream_control_writes() const
{
    std::lock_guard guard(lock_);
    return stream_control_writes_;
}

bool camera::acquiring() const
{
    std::lock_guard guard(lock_);
    return acquiring_;
}

uint64_t camera::next_block_id() const
{
    std::lock_guard guard(lock_);
    // The number the next block will get, not the last one sent. It keeps its value while the
    // stream is off and returns to 0 when it is enabled again.
    return next_block_id_;
}

uint64_t camera::frames_sent() const
{
    std::lock_guard guard(lock_);
    return frames_sent_;
}

uint64_t camera::commands_received() const
{
    std::lock_guard guard(lock_);
    return commands_received_;
}

void camera::queue_ack_faults(const ack_fault& fault, unsigned count)
{
    std::lock_guard guard(lock_);
    responder_->queue_fault(fault, count);
}

void camera::set_standing_ack_fault(std::optional<ack_fault> fault)
{
    std::lock_guard guard(lock_);
    responder_->set_standing_fault(std::move(fault));
}

void camera::queue_frame_faults(const frame_fault& fault, unsigned count)
{
    std::lock_guard guard(lock_);
    // Adds `count` copies behind those already queued, one for each coming frame.
    frame_faults_.insert(frame_faults_.end(), count, fault);
}

// The unanswered string reads and the two settings for keeping stream requests are not cleared
// here.
void camera::clear_faults()
{
    std::lock_guard guard(lock_);
    responder_->clear_faults();
    frame_faults_.clear();
}

void camera::set_unresponsive(bool unresponsive)
{
    std::lock_guard guard(lock_);
    // Frame ticks go on while the camera is silent, but produce_frame() and queue_event() return
    // early. The next power-on ends the state.
    responder_->set_unresponsive(unresponsive);
}

void camera::stall_endpoint(uint8_t endpoint)
{
    std::lock_guard guard(lock_);
    if (node_ != nullptr) {
        node_->halt(endpoint);
    }
}

void camera::attach_flash(std::shared_ptr<flash_model::nor_flash> flash)
{
    std::lock_guard guard(lock_);
    register_space::overlay device;
    // Both lambdas hold the shared pointer, so the flash lives at least as long as the overlay
    // that uses it, even if the test lets go of its own.
    device.read = [flash](uint64_t address, std::span<uint8_t> out) { return flash->load(address, out); };
    device.write = [flash](uint64_t address, std::span<const uint8_t> data) { return flash->store(address, data); };
    memory_->set_overlay(std::move(device));
}

size_t camera::halt_clears(uint8_t endpoint) const
{
    std::lock_guard guard(lock_);
    // The count belongs to the current node, so an unplugged camera reports 0.
    return node_ == nullptr ? 0 : node_->halt_clears(endpoint);
}

void camera::set_vendor_request_handler(vendor_request_handler handler)
{
    std::lock_guard guard(lock_);
    // An empty handler is allowed; vendor and class requests then stall again.
    vendor_handler_ = std::move(handler);
}

} // namespace usb_camera

// SIRM set-up, frame slots, leader/trailer handling and block-id statistics
// of a stream channel.
#include "u3v_device/stream_channel_base.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <new>
#include <thread>

#include <fmt/format.h>

#include "gds_helper/error_code_format.h"
#include "gds_helper/log/log.h"
#include "u3v_device/little_endian.h"
#include "u3v_device/stream_transfer_split.h"
#include "u3v_device/u3v_device_interface.h"
#include "u3v_device/u3v_stream_packets.h"

namespace u3vdrv::impl {

namespace {

namespace level = gds_helper::log::level;
constexpr int main_channel = gds_helper::log::channel::def;
constexpr int stream_channel = gds_helper::log::channel::stream;

// Stream interface registers, relative to the SIRM address.
namespace sirm {
constexpr std::uint64_t si_info = 0x00;
constexpr std::uint64_t si_control = 0x04;
constexpr std::uint64_t required_payload_size = 0x08;
constexpr std::uint64_t required_leader_size = 0x10;
constexpr std::uint64_t required_trailer_size = 0x14;
constexpr std::uint64_t maximum_leader_size = 0x18;
constexpr std::uint64_t payload_transfer_size = 0x1C;
constexpr std::uint64_t payload_transfer_count = 0x20;
constexpr std::uint64_t payload_final_transfer1_size = 0x24;
constexpr std::uint64_t payload_final_transfer2_size = 0x28;
constexpr std::uint64_t maximum_trailer_size = 0x2C;
} // namespace sirm

constexpr std::uint32_t maximum_alignment_exponent = 30;

} // namespace

stream_channel_base::stream_channel_base(u3v_device_interface& device, std::uint64_t sirm_address,
                                         std::uint64_t stream_index)
    : device_(device), log_prefix_(fmt::format("|{} strm #{}|", device.get_log_id(), stream_index)),
      sirm_address_(sirm_address),
      skip_slot_(std::make_unique<stream_channel_frame_data>(0, skip_transfer_size, 0))
{
}

stream_channel_base::~stream_channel_base() = default;

std::error_code stream_channel_base::write_u32(std::uint64_t offset, std::uint32_t value)
{
    std::array<std::uint8_t, 4> bytes{};
    store_le<std::uint32_t>(bytes, 0, value);
    const auto written = device_.write_mem(sirm_address_ + offset, bytes, mem_access_flags::none, 0);
    if (!written)
        return written.error();
    return {};
}

namespace {

template <typename T>
std::expected<T, std::error_code> read_register(u3v_device_interface& device, std::uint64_t address)
{
    std::array<std::uint8_t, sizeof(T)> bytes{};
    const auto read = device.read_mem(address, bytes, mem_access_flags::none, 0);
    if (!read)
        return std::unexpected(read.error());
    if (*read < bytes.size())
        return std::unexpected(std::make_error_code(std::errc::io_error));
    return load_le<T>(bytes, 0);
}

} // namespace

std::expected<std::uint64_t, std::error_code>
stream_channel_base::read_required_payload_size(u3v_device_interface& device, std::uint64_t sirm_address)
{
    return read_register<std::uint64_t>(device, sirm_address + sirm::required_payload_size);
}

std::expected<std::uint64_t, std::error_code>
stream_channel_base::open(stream_channel_frame_finished_interface* receiver, std::uint64_t maximum_pending_frames,
                          std::uint64_t maximum_payload_transfer_size)
{
    {
        std::lock_guard lock(statistics_mutex_);
        statistics_.reset();
    }
    // The camera starts its stream with a block.
    between_blocks_.store(true);
    if (maximum_pending_frames != 0)
        maximum_pending_frames_ = maximum_pending_frames;
    if (maximum_payload_transfer_size != 0)
        maximum_payload_transfer_size_ = maximum_payload_transfer_size;

    if (const std::error_code error = write_u32(sirm::si_control, 0)) {
        GDS_LOG(level::warn, main_channel, "{} Failed to stop stream channel. Err: {}", log_prefix_, error);
        return std::unexpected(error);
    }
    const auto info = read_register<std::uint32_t>(device_, sirm_address_ + sirm::si_info);
    if (!info) {
        GDS_LOG(level::error, main_channel, "{} Failed to read Info. Err: {}", log_prefix_, info.error());
        return std::unexpected(info.error());
    }
    const std::uint32_t exponent = *info >> 24;
    if (exponent > maximum_alignment_exponent) {
        GDS_LOG(level::error, main_channel, "Unexpected stream interface alignment value: {}.", exponent);
        return std::unexpected(std::make_error_code(std::errc::value_too_large));
    }
    const std::uint32_t alignment = std::uint32_t{1} << exponent;
    GDS_LOG(level::trace, main_channel, "{} Stream interface alignment: {}.", log_prefix_, alignment);

    const auto leader = read_register<std::uint32_t>(device_, sirm_address_ + sirm::required_leader_size);
    if (!leader) {
        GDS_LOG(level::error, main_channel, "{} Failed to read Required_Leader_Size. Err: {}", log_prefix_,
                leader.error());
        return std::unexpected(leader.error());
    }
    const auto trailer = read_register<std::uint32_t>(device_, sirm_address_ + sirm::required_trailer_size);
    if (!trailer) {
        GDS_LOG(level::error, main_channel, "{} Failed to read Required_Trailer_Size. Err: {}", log_prefix_,
                trailer.error());
        return std::unexpected(trailer.error());
    }
    const auto payload = read_required_payload_size(device_, sirm_address_);
    if (!payload) {
        GDS_LOG(level::error, main_channel, "{} Failed to read Required_Payload_Size. Err: {}", log_prefix_,
                payload.error());
        return std::unexpected(payload.error());
    }

    // The split's sizes go into 32-bit registers and its offsets into the
    // consumer's buffer: one that cannot be represented or placed is refused.
    const auto split = split_stream_payload(*payload, maximum_payload_transfer_size_, alignment);
    const auto aligned_leader = align_up_32(*leader, alignment);
    const auto aligned_trailer = align_up_32(*trailer, alignment);
    if (!split || !aligned_leader || !aligned_trailer) {
        const std::error_code error = !split ? split.error()
                                             : (!aligned_leader ? aligned_leader.error() : aligned_trailer.error());
        GDS_LOG(level::error, main_channel,
                "{} Stream interface setup refused for Required_Payload_Size={}, maximum transfer size {}, "
                "alignment {}, Required_Leader_Size={}, Required_Trailer_Size={}. Err: {}",
                log_prefix_, *payload, maximum_payload_transfer_size_, alignment, *leader, *trailer, error);
        return std::unexpected(error);
    }

    struct register_write {
        std::uint64_t offset;
        std::uint32_t value;
        const char* name;
    };
    const std::array<register_write, 4> transfer_writes{{
        {sirm::payload_transfer_size, split->transfer_size, "Payload_Transfer_Size"},
        {sirm::payload_transfer_count, split->transfer_count, "Payload_Transfer_Count"},
        {sirm::payload_final_transfer1_size, split->final_transfer1_size, "Payload_Final_Transfer1_Size"},
        {sirm::payload_final_transfer2_size, 0, "Payload_Final_Transfer2_Size"},
    }};
    for (const auto& write : transfer_writes) {
        if (const std::error_code error = write_u32(write.offset, write.value)) {
            GDS_LOG(level::error, main_channel, "{} Failed to write {}. Err: {}", log_prefix_, write.name, error);
            return std::unexpected(error);
        }
    }
    payload_transfer_count_ = split->transfer_count;
    payload_transfer_size_ = split->transfer_size;
    final_transfer1_size_ = split->final_transfer1_size;
    required_payload_size_ = *payload;
    leader_size_ = *aligned_leader;
    trailer_size_ = *aligned_trailer;
    if (const std::error_code error = write_u32(sirm::maximum_leader_size, leader_size_)) {
        GDS_LOG(level::error, main_channel, "{} Failed to write Maximum_Leader_Size. Err: {}", log_prefix_, error);
        return std::unexpected(error);
    }
    if (const std::error_code error = write_u32(sirm::maximum_trailer_size, trailer_size_)) {
        GDS_LOG(level::error, main_channel, "{} Failed to write Maximum_Trailer_Size. Err: {}", log_prefix_, error);
        return std::unexpected(error);
    }
    GDS_LOG(level::info, main_channel,
            "{} Stream interface setup. Payload* Transfer_Size={}, Transfer_Count={} Final_Transfer1_Size={}, "
            "Final_Transfer2_Size={}",
            log_prefix_, payload_transfer_size_, payload_transfer_count_, final_transfer1_size_, 0);
    GDS_LOG(level::info, main_channel,
            "{} Stream interface setup. Maximum_Leader_Size={}, Maximum_Trailer_Size={} Required_Payload_Size={}",
            log_prefix_, leader_size_, trailer_size_, required_payload_size_);

    receiver_.store(receiver);
    payload_transfers_per_frame_ = split->transfers_per_frame();
    if (const std::error_code error = start_queue())
        return std::unexpected(error);
    return split->total_size();
}

std::error_code stream_channel_base::remote_device_start()
{
    const std::error_code error = write_u32(sirm::si_control, 1);
    if (error)
        GDS_LOG(level::warn, main_channel, "{} Failed to start stream channel. Err: {}", log_prefix_, error);
    return error;
}

std::error_code stream_channel_base::remote_device_stop()
{
    const std::error_code error = write_u32(sirm::si_control, 0);
    if (error)
        GDS_LOG(level::warn, main_channel, "{} Failed to stop stream channel. Err: {}", log_prefix_, error);
    return error;
}

std::unique_ptr<stream_channel_frame_data>
stream_channel_base::create_frame_slot(std::uint32_t payload_transfers_per_frame, std::size_t leader_size,
                                       std::size_t trailer_size)
{
    return std::make_unique<stream_channel_frame_data>(payload_transfers_per_frame, leader_size, trailer_size);
}

stream_channel_frame_data* stream_channel_base::acquire_frame_slot(const stream_channel_buffer& buffer)
{
    std::lock_guard lock(slot_list_mutex_);
    stream_channel_frame_data* slot = nullptr;
    for (auto& candidate : frame_slots_) {
        if (candidate->free.load()) {
            slot = candidate.get();
            break;
        }
    }
    if (slot == nullptr) {
        try {
            frame_slots_.push_back(create_frame_slot(static_cast<std::uint32_t>(payload_transfers_per_frame_),
                                                     slot_leader_size, slot_trailer_size));
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        slot = frame_slots_.back().get();
    }
    // Reset first: the reset marks a slot free, and this one is taken.
    slot->reset();
    slot->free.exchange(false);
    slot->buffer = buffer;
    // The submission's own count: no completion can finish the frame before queue_frame lets go.
    slot->outstanding.store(1);
    return slot;
}

void stream_channel_base::release_frame_slot(stream_channel_frame_data& slot)
{
    std::lock_guard lock(slot_list_mutex_);
    slot.reset();
}

void stream_channel_base::frame_left_queue() noexcept
{
    std::lock_guard lock(statistics_mutex_);
    const std::uint64_t left = pending_frames_.fetch_sub(1) - 1;
    statistics_.note_ran_empty(left == 0);
}

std::error_code stream_channel_base::queue_frame(const stream_channel_buffer& buffer)
{
    if (buffer.size < required_payload_size_)
        return std::make_error_code(std::errc::message_size);
    // A user context of 0 marks an empty slot: such a buffer would never be handed back.
    if (buffer.user_context == 0 || buffer.data == nullptr)
        return std::make_error_code(std::errc::invalid_argument);
    stream_channel_frame_data* slot = acquire_frame_slot(buffer);
    if (slot == nullptr)
        return std::make_error_code(std::errc::not_enough_memory);
    // Counted before submission: the frame's completions may come back before queue_frame returns.
    pending_frames_.fetch_add(1);

    std::error_code error;
    {
        std::lock_guard lock(queue_mutex_);
        slot->sequence = next_sequence_++;
        if (draining_ && !flushing_.load()) {
            // Accepted: it goes out when the drain ends, or back failed with a flush.
            park_locked(*slot);
            return {};
        }
        ++frames_in_flight_;
        error = queue_frame_transfers(*slot, buffer.data, buffer.size);
    }
    if (!error) {
        transfer_done(*slot);
        return {};
    }

    slot->failed.store(true);
    if (slot->outstanding.load() != 1) {
        cancel_frame_transfers(*slot);
        if (on_completion_thread()) {
            // The event thread cannot wait for its own completions: the frame
            // stays accepted and finishes as failed when the last one is back,
            // which hands the buffer back through frame_finished.
            GDS_LOG(level::info, stream_channel, "{} Frame submission failed part-way: {}; finishing it as failed.",
                    log_prefix_, error);
            transfer_done(*slot);
            return {};
        }
        if (!wait_for_withdrawal(*slot)) {
            // Still libusb's after the bound (a stop may have left them to
            // it, or the host does not end them): the buffer cannot go back
            // yet. The frame stays accepted and finishes as failed when the
            // last one is back, which hands the buffer back through
            // frame_finished.
            GDS_LOG(level::warn, main_channel,
                    "{} Frame submission failed part-way: {}; {} withdrawn transfers are not back after {} ms, the "
                    "frame finishes as failed once they are.",
                    log_prefix_, error, slot->outstanding.load() - 1, withdrawal_bound.count());
            transfer_done(*slot);
            return {};
        }
    }
    std::vector<stream_channel_frame_data*> submitted;
    {
        std::lock_guard lock(queue_mutex_);
        --frames_in_flight_;
        submitted = continue_drain_locked();
    }
    release_submissions(submitted);
    frame_left_queue();
    release_frame_slot(*slot);
    return error;
}

bool stream_channel_base::wait_for_withdrawal(stream_channel_frame_data& slot)
{
    // The submission's own count is the one left once every transfer is back.
    // Polled: a rare path, and an atomic wait has no time limit.
    const auto deadline = std::chrono::steady_clock::now() + withdrawal_bound;
    auto pause = std::chrono::microseconds(100);
    while (slot.outstanding.load() != 1) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
    }
    return true;
}

void stream_channel_base::park_locked(stream_channel_frame_data& slot)
{
    slot.parked = true;
    slot.drained.store(false);
    const auto place = std::ranges::find_if(
        parked_, [&](const stream_channel_frame_data* other) { return other->sequence > slot.sequence; });
    parked_.insert(place, &slot);
}

void stream_channel_base::start_drain()
{
    std::vector<stream_channel_frame_data*> in_flight;
    {
        std::lock_guard lock(queue_mutex_);
        if (draining_ || flushing_.load())
            return;
        draining_ = true;
        cancelling_for_drain_ = true;
        std::lock_guard slots(slot_list_mutex_);
        for (auto& slot : frame_slots_) {
            if (!slot->free.load() && !slot->parked) {
                slot->drained.store(true);
                in_flight.push_back(slot.get());
            }
        }
    }
    GDS_LOG(level::info, stream_channel,
            "{} A withdrawn transfer brought data: the host is behind the camera; withdrawing {} frames to "
            "restart at the next block.",
            log_prefix_, in_flight.size());
    for (stream_channel_frame_data* slot : in_flight)
        cancel_frame_transfers(*slot);
    std::vector<stream_channel_frame_data*> submitted;
    {
        std::lock_guard lock(queue_mutex_);
        cancelling_for_drain_ = false;
        submitted = continue_drain_locked();
    }
    release_submissions(submitted);
}

std::vector<stream_channel_frame_data*> stream_channel_base::continue_drain_locked()
{
    if (!draining_ || cancelling_for_drain_ || skip_in_flight_ || frames_in_flight_ != 0 || flushing_.load())
        return {};
    if (!between_blocks_.load()) {
        // The camera is inside a block: its transfers are read away until its trailer.
        const std::error_code error = queue_single_transfer(*skip_slot_, skip_slot_->leader_buffer);
        if (!error) {
            skip_in_flight_ = true;
            return {};
        }
        GDS_LOG(level::info, stream_channel, "{} Read to the next block refused: {}.", log_prefix_, error);
    }
    draining_ = false;
    std::vector<stream_channel_frame_data*> submitted;
    submitted.swap(parked_);
    for (stream_channel_frame_data* slot : submitted) {
        slot->parked = false;
        ++frames_in_flight_;
        if (queue_frame_transfers(*slot, slot->buffer.data, slot->buffer.size))
            slot->failed.store(true);
    }
    if (!submitted.empty())
        GDS_LOG(level::info, stream_channel, "{} Back at the start of a block: {} held frames submitted.",
                log_prefix_, submitted.size());
    return submitted;
}

void stream_channel_base::release_submissions(const std::vector<stream_channel_frame_data*>& submitted)
{
    for (stream_channel_frame_data* slot : submitted) {
        // A frame accepted earlier goes back through frame_finished, failed when refused here.
        if (slot->failed.load() && slot->outstanding.load() != 1)
            cancel_frame_transfers(*slot);
        transfer_done(*slot);
    }
}

void stream_channel_base::receive_skipped(bool failed)
{
    std::vector<stream_channel_frame_data*> submitted;
    {
        std::lock_guard lock(queue_mutex_);
        skip_in_flight_ = false;
        // A read that failed says nothing of the camera's place: the held
        // frames go out rather than wait for reads that fail alike.
        if (failed)
            between_blocks_.store(true);
        submitted = continue_drain_locked();
    }
    release_submissions(submitted);
}

void stream_channel_base::transfer_done(stream_channel_frame_data& slot)
{
    if (slot.outstanding.fetch_sub(1) == 1)
        finish_frame(slot);
}

void stream_channel_base::receive_frame_entry_packet(stream_channel_frame_data* slot,
                                                     std::span<const std::uint8_t> data, bool failed)
{
    if (slot == nullptr)
        return;
    const stream_packet_kind kind = classify_stream_packet(data);
    // Transfers come back in the camera's order: the last data tells where its stream is.
    if (!failed && kind != stream_packet_kind::invalid)
        between_blocks_.store(kind == stream_packet_kind::trailer);
    if (slot == skip_slot_.get()) {
        receive_skipped(failed);
        return;
    }
    const std::uint32_t position = slot->transfers_completed++;
    if (!failed)
        ++slot->transfers_with_data;
    if (slot->ended) {
        // A withdrawn transfer of a frame whose block is over: a cancelled
        // one fails nothing, and data in one belongs to a block this frame
        // cannot hold (its leader is lost; the gap in block ids counts it).
        // Data means the withdrawal came too late, and so does every later
        // frame's start: the channel drains.
        if (!failed) {
            if (kind == stream_packet_kind::leader)
                GDS_LOG(level::info, stream_channel,
                        "{} Leader of the next block fell into an ended frame (block_id={}).", log_prefix_,
                        slot->frame_info.block_id);
            start_drain();
        }
        transfer_done(*slot);
        return;
    }
    if (failed) {
        if (slot->drained.load() && !flushing_.load()) {
            // Withdrawn by the drain before its data came: no fault of the frame.
            slot->cut_short = true;
        } else {
            slot->failed.store(true);
        }
        transfer_done(*slot);
        return;
    }
    const std::uint32_t trailer_position = slot->trailer_position();
    bool block_over = false;
    switch (kind) {
    case stream_packet_kind::invalid:
        GDS_LOG(level::warn, main_channel, "{} Invalid packet size {}", log_prefix_, data.size());
        break;
    case stream_packet_kind::leader:
        if (position == 0) {
            handle_leader(*slot, data);
        } else {
            // The camera started the next block while this frame still waited
            // for transfers: this block is over, and this frame's remaining
            // transfers would take the new block's bytes.
            GDS_LOG(level::warn, main_channel, "{} Leader inside the frame of block_id={} (transfer {} of {}).",
                    log_prefix_, slot->frame_info.block_id, position, trailer_position + 1);
            block_over = true;
        }
        break;
    case stream_packet_kind::trailer:
        handle_trailer(*slot, data);
        // A trailer ends the camera's block wherever it lands: before the
        // trailer transfer it means a short frame.
        block_over = position != trailer_position;
        break;
    case stream_packet_kind::payload:
        if (position == 0 || position == trailer_position) {
            // Bytes in the leader's or trailer's own buffer are no image data.
            GDS_LOG(level::warn, main_channel, "{} Unexpected data of {} bytes in the {} transfer of block_id={}.",
                    log_prefix_, data.size(), position == 0 ? "leader" : "trailer", slot->frame_info.block_id);
            break;
        }
        if (!in_consumer_buffer(*slot, data)) {
            // A leader or trailer transfer that came back out of order: its
            // bytes are not in the consumer's buffer, so they count as none of it.
            GDS_LOG(level::warn, main_channel,
                    "{} Data of {} bytes outside the image buffer at transfer {} of block_id={}.", log_prefix_,
                    data.size(), position, slot->frame_info.block_id);
            break;
        }
        ++slot->data_transfers_received;
        slot->frame_info.payload_bytes_received += data.size();
        if (slot->data_transfers_received == slot->payload_transfers_expected)
            slot->state |= stream_channel_frame_data::state_payload;
        GDS_LOG(level::trace, stream_channel, "{}   Data block for block_id={}, size={}", log_prefix_,
                slot->frame_info.block_id, data.size());
        break;
    }
    if (block_over && position < trailer_position)
        end_frame_early(*slot);
    transfer_done(*slot);
}

bool stream_channel_base::in_consumer_buffer(const stream_channel_frame_data& slot,
                                             std::span<const std::uint8_t> data) noexcept
{
    // Compared as addresses: the bytes may lie in another object altogether.
    const auto start = reinterpret_cast<std::uintptr_t>(slot.buffer.data);
    const auto at = reinterpret_cast<std::uintptr_t>(data.data());
    if (slot.buffer.data == nullptr || at < start || at - start > slot.buffer.size)
        return false;
    return data.size() <= slot.buffer.size - (at - start);
}

bool stream_channel_base::block_id_known(const stream_channel_frame_data& slot) noexcept
{
    // A frame that saw neither its leader nor its trailer (they fell into
    // transfers withdrawn after a bad frame, or its leader transfer brought
    // payload) does not know its block id: its 0 would count as a block and
    // restart the gap count from 0, so the next frame would count every
    // earlier block a second time.
    return (slot.state & (stream_channel_frame_data::state_leader | stream_channel_frame_data::state_trailer)) != 0;
}

void stream_channel_base::end_frame_early(stream_channel_frame_data& slot)
{
    // The frame's block ends here: counted now, in stream order, and its
    // remaining transfers are withdrawn so that the next block's leader
    // lands in the next frame's leader transfer. The frame itself is handed
    // on once every one of them is back.
    slot.ended = true;
    if (block_id_known(slot)) {
        std::lock_guard lock(statistics_mutex_);
        statistics_.update(slot.frame_info.block_id);
    }
    GDS_LOG(level::info, stream_channel, "{} Frame of block_id={} ended after {} of {} transfers; resynchronising.",
            log_prefix_, slot.frame_info.block_id, slot.transfers_completed, slot.trailer_position() + 1);
    cancel_frame_transfers(slot);
}

void stream_channel_base::handle_leader(stream_channel_frame_data& slot, std::span<const std::uint8_t> data)
{
    const auto type = read_leader_payload_type(data);
    if (!type) {
        GDS_LOG(level::warn, main_channel, "Stream-Channel: Invalid packet size {} for leader.", data.size());
        return;
    }
    if (!is_image_payload_type(*type)) {
        GDS_LOG(level::warn, main_channel, "{} Unknown leader type {}.", log_prefix_, *type);
        return;
    }
    const auto leader = read_image_leader(data);
    if (!leader) {
        GDS_LOG(level::warn, main_channel,
                "{} Received packet size ({}) too small for image_leader/image_ext_chunk(52).", log_prefix_,
                data.size());
        return;
    }
    // The leader states its own size: one that its bytes do not hold, or
    // that is too small for an image leader, is a damaged leader.
    if (leader->leader_size < image_leader_size || leader->leader_size > data.size()) {
        GDS_LOG(level::warn, main_channel, "{} Leader of {} bytes states a size of {}; ignored.", log_prefix_,
                data.size(), leader->leader_size);
        return;
    }
    last_payload_type_ = leader->payload_type;
    slot.image_info.size_x = leader->size_x;
    slot.image_info.size_y = leader->size_y;
    slot.image_info.padding_x = leader->padding_x;
    slot.image_info.pixel_format = leader->pixel_format;
    slot.frame_info.block_id = leader->block_id;
    slot.frame_info.device_timestamp = leader->timestamp;
    slot.state |= stream_channel_frame_data::state_leader;
    GDS_LOG(level::trace, stream_channel, "{} > Leader block-id={}, packet-size={}.", log_prefix_, leader->block_id,
            data.size());
}

void stream_channel_base::handle_trailer(stream_channel_frame_data& slot, std::span<const std::uint8_t> data)
{
    const std::uint16_t type = last_payload_type_;
    const auto trailer = read_image_trailer(data, type);
    if (!trailer) {
        if (type == payload_type_image) {
            GDS_LOG(level::warn, main_channel, "{} Received packet size ({}) too small for image_trailer (32).",
                    log_prefix_, data.size());
        } else if (type == payload_type_image_extended_chunk) {
            GDS_LOG(level::warn, main_channel,
                    "{} Received packet size ({}) too small for image_ext_chunk_trailer (36).", log_prefix_,
                    data.size());
        } else {
            GDS_LOG(level::warn, main_channel, "{} Unknown payload-type {}.", log_prefix_, type);
        }
        return;
    }
    const std::size_t minimum = type == payload_type_image_extended_chunk ? image_extended_chunk_trailer_size
                                                                          : image_trailer_size;
    if (trailer->trailer_size < minimum || trailer->trailer_size > data.size()) {
        GDS_LOG(level::warn, main_channel, "{} Trailer of {} bytes states a size of {}; ignored.", log_prefix_,
                data.size(), trailer->trailer_size);
        return;
    }
    const bool leader_seen = (slot.state & stream_channel_frame_data::state_leader) != 0;
    if (leader_seen && trailer->block_id != slot.frame_info.block_id) {
        // Leader and trailer of different blocks: the payload between them is neither's.
        GDS_LOG(level::warn, main_channel, "{} Trailer of block_id={} in the frame of block_id={}.", log_prefix_,
                trailer->block_id, slot.frame_info.block_id);
        slot.mixed_blocks = true;
        return;
    }
    if (type == payload_type_image_extended_chunk) {
        slot.frame_info.has_chunk_data = true;
        slot.frame_info.chunk_layout_id = trailer->chunk_layout_id;
    }
    slot.image_info.valid_payload_size = trailer->valid_payload_size;
    slot.image_info.size_y = trailer->size_y;
    slot.state |= stream_channel_frame_data::state_trailer;
    if (!leader_seen)
        slot.frame_info.block_id = trailer->block_id;
    GDS_LOG(level::trace, stream_channel, "{} < Trailer block-id {}, packet-size={}.", log_prefix_,
            trailer->block_id, data.size());
}

void stream_channel_base::finish_frame(stream_channel_frame_data& slot)
{
    bool parked_again = false;
    std::vector<stream_channel_frame_data*> submitted;
    {
        std::lock_guard lock(queue_mutex_);
        if (!slot.parked)
            --frames_in_flight_;
        // Withdrawn by a drain before any of its transfers got data: it goes
        // out again, in its place, once the drain ends.
        parked_again =
            slot.drained.load() && slot.transfers_with_data == 0 && !slot.failed.load() && !flushing_.load();
        if (parked_again) {
            slot.restart();
            park_locked(slot);
        }
        submitted = continue_drain_locked();
    }
    if (!parked_again)
        hand_on_frame(slot);
    release_submissions(submitted);
}

void stream_channel_base::hand_on_frame(stream_channel_frame_data& slot)
{
    const bool failed = slot.failed.load();
    if (!failed && !slot.ended && block_id_known(slot)) {
        std::lock_guard lock(statistics_mutex_);
        statistics_.update(slot.frame_info.block_id);
    }
    if (slot.buffer.user_context != 0) {
        // Complete needs the bytes the camera promised: the trailer's valid
        // payload size, or without a trailer the required payload size; the
        // aligned transfer total is only the room the transfers may use.
        const bool trailer_seen = (slot.state & stream_channel_frame_data::state_trailer) != 0;
        const std::uint64_t promised = trailer_seen ? slot.image_info.valid_payload_size : required_payload_size_;
        slot.frame_info.incomplete = failed || slot.ended || slot.cut_short || slot.mixed_blocks ||
                                     slot.state != stream_channel_frame_data::state_complete ||
                                     slot.frame_info.payload_bytes_received < promised;
        // The consumer reads as many bytes as the frame claims to hold: never
        // more than arrived in its buffer.
        slot.image_info.valid_payload_size =
            std::min(slot.image_info.valid_payload_size, slot.frame_info.payload_bytes_received);
        stream_channel_statistics statistics;
        {
            std::lock_guard lock(statistics_mutex_);
            statistics = statistics_.statistics();
        }
        call_frame_finished_func(slot, statistics, failed);
    }
    release_frame_slot(slot);
}

void stream_channel_base::call_frame_finished_func(stream_channel_frame_data& slot,
                                                   const stream_channel_statistics& statistics, bool failed)
{
    frame_left_queue();
    if (!failed) {
        GDS_LOG(level::trace, stream_channel,
                "{}   Frame delivery for block_id={:5}, delivered={:5}, skipped={:5}, underrun={:5}, pending={:5}",
                log_prefix_, slot.frame_info.block_id, statistics.delivered, statistics.skipped, statistics.underrun,
                pending_frames_.load());
    }
    if (stream_channel_frame_finished_interface* receiver = receiver_.load())
        receiver->frame_finished(slot.buffer, slot.image_info, slot.frame_info, statistics, failed);
}

void stream_channel_base::flush_frames()
{
    end_frames_in_flight(false);
}

void stream_channel_base::stop()
{
    end_frames_in_flight(true);
}

void stream_channel_base::end_frames_in_flight(bool stop_queueing)
{
    // Every submitted transfer comes back (cancelled, so failed) before this
    // returns, and the last one back finishes its frame as failed: no slot
    // is left holding a buffer that a transfer still writes into. A frame
    // whose submission is going on right now on another thread is finished
    // by that thread. Frames held back by a drain go back failed first.
    std::vector<stream_channel_frame_data*> parked;
    {
        std::lock_guard lock(queue_mutex_);
        flushing_.store(true);
        parked.swap(parked_);
    }
    for (stream_channel_frame_data* slot : parked) {
        slot->failed.store(true);
        transfer_done(*slot);
    }
    // A stop cancels once and refuses queueing from its cancels on: a frame
    // requeued by a receiver after the cancellation (a failed frame's refill)
    // would otherwise go out and make the stop cancel and wait all over again.
    if (stop_queueing)
        stop_queue();
    else
        cancel_pending();
    std::lock_guard lock(queue_mutex_);
    draining_ = false;
    skip_in_flight_ = false;
    flushing_.store(false);
}

std::size_t stream_channel_base::frame_slot_count() const
{
    std::lock_guard lock(slot_list_mutex_);
    return frame_slots_.size();
}

} // namespace u3vdrv::impl

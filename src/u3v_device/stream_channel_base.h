// The transport-independent half of a USB3 Vision stream channel in the
// producer: programs the camera's stream interface registers (SIRM), cuts
// each frame into leader, payload and trailer transfers, keeps one frame
// slot per frame in flight, reads leader and trailer, keeps the block-id
// statistics and hands every finished frame to its receiver. A derived class
// submits the transfers and reports each one back through
// receive_frame_entry_packet.
//
// Frames are submitted back to back, each as many transfers as a full block
// takes, so a block that ends early shifts where the next one lands. The
// channel withdraws the rest of such a frame; when data was already waiting
// for those transfers (the host is behind the camera), the withdrawal comes
// too late and every frame in flight is out of step. The channel then
// drains: it withdraws every transfer in flight, holds back newly queued
// frames, reads into a scratch buffer of its own until the camera's block
// ends (a trailer), and submits the held frames from there, in the order
// they were queued.
//
// One channel per started acquisition: the data stream creates it at start,
// `open`s it, queues frames, and `stop`s and destroys it at stop. The device
// interface and the receiver are borrowed and outlive the channel. `open`,
// `flush_frames` and `stop` run on the consumer's threads; `queue_frame` on
// any thread (also inside frame_finished); completions on the USB event thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "u3v_device/block_id_statistics.h"
#include "u3v_device/stream_channel_frame_data.h"
#include "u3v_device/stream_channel_frame_finished_interface.h"
#include "u3v_device/stream_channel_records.h"

namespace u3vdrv {
class u3v_device_interface;
}

namespace u3vdrv::impl {

class stream_channel_base {
public:
    static constexpr std::uint64_t default_maximum_pending_frames = 3;
    static constexpr std::uint64_t default_maximum_payload_transfer_size = 3145728;
    static constexpr std::size_t slot_leader_size = 1024;
    static constexpr std::size_t slot_trailer_size = 1024;
    // A drain's reads: a multiple of every USB packet size, so that a longer
    // camera transfer continues in the next read instead of overflowing.
    static constexpr std::size_t skip_transfer_size = 65536;
    // How long a frame whose submission failed part-way waits for the
    // transfers it withdrew before it leaves them to finish the frame later:
    // as long as the transfer queue's bounded cancellation, the interface's
    // release and libusb's reap after it take.
    static constexpr std::chrono::milliseconds withdrawal_bound{4000};

    stream_channel_base(u3v_device_interface& device, std::uint64_t sirm_address, std::uint64_t stream_index);
    stream_channel_base(const stream_channel_base&) = delete;
    stream_channel_base& operator=(const stream_channel_base&) = delete;
    virtual ~stream_channel_base();

    // Programs the SIRM and starts the transfer queue; returns the aligned
    // total of one frame's payload transfers. A maximum of 0 keeps the
    // current value.
    std::expected<std::uint64_t, std::error_code> open(stream_channel_frame_finished_interface* receiver,
                                                       std::uint64_t maximum_pending_frames,
                                                       std::uint64_t maximum_payload_transfer_size);
    std::error_code remote_device_start();
    // SI_Required_Payload_Size of the stream interface at sirm_address: the
    // bytes a complete frame carries, the least a buffer must hold.
    static std::expected<std::uint64_t, std::error_code> read_required_payload_size(u3v_device_interface& device,
                                                                                   std::uint64_t sirm_address);
    // Who receives the frames finished from now on (a stopped channel's late
    // ones may go elsewhere than the running stream's).
    void set_receiver(stream_channel_frame_finished_interface* receiver) noexcept { receiver_.store(receiver); }
    std::error_code remote_device_stop();

    // Submits one frame into buffer. message_size when the buffer is smaller
    // than the required payload. On an error the buffer is the caller's
    // again and nothing of the frame is in flight. A submission that fails
    // part-way withdraws what it submitted and waits for it, at most
    // withdrawal_bound; past that (and on the completion thread, which cannot
    // wait) the frame is accepted and finishes as failed once its last
    // transfer is back.
    std::error_code queue_frame(const stream_channel_buffer& buffer);
    // Cancels every transfer and waits for them; every frame in flight is
    // finished as failed.
    void flush_frames();
    // flush_frames in one cancellation that also ends queueing until the next
    // open: nothing queued meanwhile goes out and is waited for again.
    void stop();

    // Reported by the derived class for every transfer that came back.
    void receive_frame_entry_packet(stream_channel_frame_data* slot, std::span<const std::uint8_t> data, bool failed);

    std::uint64_t pending_frames() const noexcept { return pending_frames_.load(); }
    std::uint64_t maximum_pending_frames() const noexcept { return maximum_pending_frames_; }
    std::uint64_t maximum_payload_transfer_size() const noexcept { return maximum_payload_transfer_size_; }
    // The bytes a complete frame carries (SI_Required_Payload_Size), as
    // opposed to the aligned transfer total that `open` returns.
    std::uint64_t required_payload_size() const noexcept { return required_payload_size_; }
    std::uint64_t payload_transfer_count() const noexcept { return payload_transfer_count_; }
    std::uint64_t payload_transfer_size() const noexcept { return payload_transfer_size_; }
    std::uint64_t final_transfer1_size() const noexcept { return final_transfer1_size_; }
    std::uint64_t payload_transfers_per_frame() const noexcept { return payload_transfers_per_frame_; }
    std::uint32_t leader_size() const noexcept { return leader_size_; }
    std::uint32_t trailer_size() const noexcept { return trailer_size_; }
    const std::string& log_prefix() const noexcept { return log_prefix_; }
    std::size_t frame_slot_count() const;

protected:
    virtual std::error_code start_queue() = 0;
    // Cancels every transfer and waits for them, like cancel_pending, and
    // refuses new ones from the cancels on until start_queue.
    virtual void stop_queue() = 0;
    // Cancels every transfer and waits for them; queueing goes on afterwards.
    virtual void cancel_pending() = 0;
    virtual std::unique_ptr<stream_channel_frame_data> create_frame_slot(std::uint32_t payload_transfers_per_frame,
                                                                         std::size_t leader_size,
                                                                         std::size_t trailer_size);
    // Submits the frame's transfers in order, each tagged with slot, and
    // calls note_transfer_submitted before each submission. Returns the first
    // failure; transfers submitted before it stay in flight.
    virtual std::error_code queue_frame_transfers(stream_channel_frame_data& slot, std::uint8_t* data,
                                                  std::uint64_t size) = 0;
    // Submits one transfer into buffer, tagged with context (a drain's read).
    virtual std::error_code queue_single_transfer(stream_channel_frame_data& context,
                                                  std::span<std::uint8_t> buffer) = 0;
    // Withdraws the frame's submitted transfers (without waiting).
    virtual void cancel_frame_transfers(stream_channel_frame_data& slot) = 0;
    // True when the calling thread is delivering completions and so must not wait for them.
    virtual bool on_completion_thread() const = 0;

    static void note_transfer_submitted(stream_channel_frame_data& slot) noexcept { slot.outstanding.fetch_add(1); }
    // A submission that note_transfer_submitted announced was refused.
    static void note_transfer_refused(stream_channel_frame_data& slot) noexcept { slot.outstanding.fetch_sub(1); }

private:
    std::error_code write_u32(std::uint64_t offset, std::uint32_t value);
    stream_channel_frame_data* acquire_frame_slot(const stream_channel_buffer& buffer);
    // Fails every frame in flight through one cancellation (stop_queue or cancel_pending).
    void end_frames_in_flight(bool stop_queueing);
    // Until only the submission's own count is left, at most withdrawal_bound; false when it ran out.
    static bool wait_for_withdrawal(stream_channel_frame_data& slot);
    void release_frame_slot(stream_channel_frame_data& slot);
    void handle_leader(stream_channel_frame_data& slot, std::span<const std::uint8_t> data);
    void handle_trailer(stream_channel_frame_data& slot, std::span<const std::uint8_t> data);
    // Whether data lies inside the frame's consumer buffer (a payload transfer's bytes).
    static bool in_consumer_buffer(const stream_channel_frame_data& slot,
                                   std::span<const std::uint8_t> data) noexcept;
    // Whether the frame saw its leader or its trailer, which name its block.
    static bool block_id_known(const stream_channel_frame_data& slot) noexcept;
    // The camera's block ended before the frame's last transfer.
    void end_frame_early(stream_channel_frame_data& slot);
    // Drops one count of outstanding; the one that reaches zero finishes the frame.
    void transfer_done(stream_channel_frame_data& slot);
    // Every transfer of the frame is back: parks it again or hands it on.
    void finish_frame(stream_channel_frame_data& slot);
    // Counts the frame's block and gives the buffer back to the receiver.
    void hand_on_frame(stream_channel_frame_data& slot);
    void call_frame_finished_func(stream_channel_frame_data& slot, const stream_channel_statistics& statistics,
                                  bool failed);
    void frame_left_queue() noexcept;
    // A withdrawn frame's transfer brought data: withdraws every frame in flight.
    void start_drain();
    // Holds a frame back until the drain ends, in queue order.
    void park_locked(stream_channel_frame_data& slot);
    // Once nothing of a drain is in flight: reads on when the camera is inside
    // a block, else submits the parked frames and returns them for
    // release_submissions. Called with queue_mutex_ held.
    std::vector<stream_channel_frame_data*> continue_drain_locked();
    // Drops the submission's own count of each frame continue_drain_locked
    // submitted (finishing as failed one whose submission was refused).
    void release_submissions(const std::vector<stream_channel_frame_data*>& submitted);
    void receive_skipped(bool failed);

    u3v_device_interface& device_;
    std::string log_prefix_;
    std::uint64_t sirm_address_;
    std::uint64_t maximum_pending_frames_ = default_maximum_pending_frames;
    std::uint64_t maximum_payload_transfer_size_ = default_maximum_payload_transfer_size;
    mutable std::mutex slot_list_mutex_;
    std::vector<std::unique_ptr<stream_channel_frame_data>> frame_slots_;
    std::uint32_t leader_size_ = 0;
    std::uint32_t trailer_size_ = 0;
    std::uint64_t required_payload_size_ = 0;
    std::uint64_t payload_transfer_count_ = 0;
    std::uint64_t payload_transfer_size_ = 0;
    std::uint64_t final_transfer1_size_ = 0;
    std::uint64_t payload_transfers_per_frame_ = 0;
    // Set by open and by set_receiver while completions may run.
    std::atomic<stream_channel_frame_finished_interface*> receiver_{nullptr};
    std::uint16_t last_payload_type_ = 1;
    // Changed by finishing frames only, which the event thread does one at a
    // time; a frame finished by a submitter or a flush takes this lock too.
    std::mutex statistics_mutex_;
    block_id_statistics statistics_;
    std::atomic<std::uint64_t> pending_frames_{0};
    std::mutex queue_mutex_;
    // The drain's state, under queue_mutex_.
    std::vector<stream_channel_frame_data*> parked_;
    std::size_t frames_in_flight_ = 0;
    bool draining_ = false;
    bool cancelling_for_drain_ = false;
    bool skip_in_flight_ = false;
    std::uint64_t next_sequence_ = 0;
    // The last data the camera sent was a trailer: the next block starts with the next transfer.
    std::atomic<bool> between_blocks_{true};
    std::atomic<bool> flushing_{false};
    // The drain's reads: their context, and their buffer as its leader buffer.
    std::unique_ptr<stream_channel_frame_data> skip_slot_;
};

} // namespace u3vdrv::impl

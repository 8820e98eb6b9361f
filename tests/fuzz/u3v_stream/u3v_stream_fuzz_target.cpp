// Fuzz target over what a camera sends on its stream channel: leaders,
// payload and trailers, as the transfers of the real stream channel bring
// them back, in any order, failed or cut short, with frames queued and
// flushed between them.
//
// Input: the stream interface's registers (alignment, payload size, transfer
// size), then operations: queue a frame, complete an outstanding transfer
// with bytes (optionally stamped with the leader or trailer magic), fail one,
// flush. A crash, a sanitizer report, a buffer handed back twice or never,
// or more payload counted than the buffer holds is a finding.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <span>
#include <vector>

#include "u3v_device/little_endian.h"
#include "u3v_device/stream_channel_base.h"
#include "u3v_device/u3v_device_interface.h"
#include "u3v_device/u3v_stream_packets.h"
#include "../../libs/service-base/src/gds_helper/logging_fixture.h"
#include "fuzz_input.h"

namespace {

using namespace u3vdrv::impl;

// Device address where the fake register block starts. Both memory functions subtract it to get an
// offset into `memory_`, and they refuse anything below it.
constexpr std::uint64_t sirm = 0x20000;

// The stream interface registers the channel reads at open.
class sirm_memory final : public u3vdrv::u3v_device_interface {
public:
    // Registers not written here read as zero, because the whole 0x100-byte block starts zeroed.
    // The exponent goes into the top byte of its 32-bit word: 12 is stored as 0x0C000000.
    sirm_memory(std::uint32_t alignment_exponent, std::uint64_t payload, std::uint32_t leader,
                std::uint32_t trailer)
        : memory_(0x100, 0)
    {
        store_le<std::uint32_t>(memory_, 0x00, alignment_exponent << 24);
        store_le<std::uint64_t>(memory_, 0x08, payload);
        store_le<std::uint32_t>(memory_, 0x10, leader);
        store_le<std::uint32_t>(memory_, 0x14, trailer);
    }
    std::string_view get_log_id() const override { return "fuzz"; }
    std::expected<std::size_t, std::error_code> read_mem(std::uint64_t address, std::span<std::uint8_t> destination,
                                                         u3vdrv::mem_access_flags, std::int64_t) override
    {
        // The lower bound is tested first, so the unsigned subtraction after it cannot wrap for an
        // address below the block.
        if (address < sirm || address - sirm + destination.size() > memory_.size())
            return std::unexpected(std::make_error_code(std::errc::bad_address));
        std::memcpy(destination.data(), memory_.data() + (address - sirm), destination.size());
        return destination.size();
    }
    std::expected<std::size_t, std::error_code> write_mem(std::uint64_t address, std::span<const std::uint8_t> data,
                                                          u3vdrv::mem_access_flags, std::int64_t) override
    {
        if (address < sirm || address - sirm + data.size() > memory_.size())
            return std::unexpected(std::make_error_code(std::errc::bad_address));
        std::memcpy(memory_.data() + (address - sirm), data.data(), data.size());
        return data.size();
    }

private:
    std::vector<std::uint8_t> memory_;
};

// One transfer waiting for its result. It owns nothing: `data` points into the slot's leader or
// trailer buffer, or into the memory being filled, which must stay alive until the transfer is
// taken out.
struct submitted_transfer {
    stream_channel_frame_data* slot;
    std::uint8_t* data;
    std::uint64_t length;
};

// Keeps the submitted transfers; the input decides when and how each returns.
class scripted_channel final : public stream_channel_base {
public:
    using stream_channel_base::stream_channel_base;
    // Stopping has to happen in this destructor, while `outstanding` and the overrides below still
    // exist. From the base destructor, virtual calls would no longer reach this class.
    ~scripted_channel() override { stop(); }

    std::deque<submitted_transfer> outstanding;

    void complete(std::size_t index, std::span<const std::uint8_t> received)
    {
        // The entry leaves the queue before the channel hears of it, so nothing that runs inside
        // the callback can return the same transfer again.
        const auto transfer = take(index);
        // Bytes beyond the transfer's length are dropped, as the destination has no room for them.
        // Empty input skips the copy and is reported as a successful transfer of length zero.
        const std::size_t length = std::min<std::size_t>(received.size(), transfer.length);
        if (length > 0)
            std::memcpy(transfer.data, received.data(), length);
        receive_frame_entry_packet(transfer.slot, {transfer.data, length}, false);
    }
    void fail(std::size_t index)
    {
        const auto transfer = take(index);
        receive_frame_entry_packet(transfer.slot, {}, true);
    }

private:
    // Any index is accepted and wrapped: 7 with three transfers outstanding picks entry 1. The
    // queue must not be empty, or the modulo divides by zero, so callers check first.
    submitted_transfer take(std::size_t index)
    {
        const auto at = outstanding.begin() + static_cast<std::ptrdiff_t>(index % outstanding.size());
        const auto transfer = *at;
        outstanding.erase(at);
        return transfer;
    }
    std::error_code start_queue() override { return {}; }
    void stop_queue() override { cancel_pending(); }
    void cancel_pending() override
    {
        // Emptiness is tested again after each failure, so the loop stays correct even if the
        // callback changes the queue.
        while (!outstanding.empty())
            fail(0);
    }
    void cancel_frame_transfers(stream_channel_frame_data& slot) override
    {
        // After a match `i` stays put, because the erase moves the next entry into that position;
        // advancing would skip it.
        for (std::size_t i = 0; i < outstanding.size();) {
            if (outstanding[i].slot == &slot)
                fail(i);
            else
                ++i;
        }
    }
    bool on_completion_thread() const override { return false; }
    std::error_code queue_single_transfer(stream_channel_frame_data& context, std::span<std::uint8_t> buffer) override
    {
        outstanding.push_back({&context, buffer.data(), buffer.size()});
        return {};
    }
    std::error_code queue_frame_transfers(stream_channel_frame_data& slot, std::uint8_t* data,
                                          std::uint64_t size) override
    {
        auto submit = [&](std::uint8_t* at, std::uint64_t length) {
            note_transfer_submitted(slot);
            outstanding.push_back({&slot, at, length});
        };
        submit(slot.leader_buffer.data(), slot.leader_buffer.size());
        std::uint64_t offset = 0;
        // Example: with size 2500, transfer size 1024, count 2 and a final transfer of 512, this
        // submits 1024 bytes at 0 and at 1024. The final one then starts at 2048 and is trimmed to
        // the 452 bytes left.
        for (std::uint64_t i = 0; i < payload_transfer_count(); ++i, offset += payload_transfer_size()) {
            if (offset >= size)
                std::abort(); // the split runs past the buffer
            submit(data + offset, std::min(payload_transfer_size(), size - offset));
        }
        if (final_transfer1_size() != 0) {
            if (offset >= size)
                std::abort();
            submit(data + offset, std::min(final_transfer1_size(), size - offset));
        }
        submit(slot.trailer_buffer.data(), slot.trailer_buffer.size());
        return {};
    }
};

struct buffer_ledger final : u3vdrv::stream_channel_frame_finished_interface {
    // Owns the frame memory, keyed by user context. A vector is not resized once its buffer is
    // queued, so its data pointer can be compared when the frame returns.
    std::map<std::uint64_t, std::vector<std::uint8_t>> queued;
    void frame_finished(const stream_channel_buffer& buffer, const stream_channel_image_info&,
                        const stream_channel_frame_info& frame, const stream_channel_statistics&, bool) override
    {
        const auto it = queued.find(buffer.user_context);
        if (it == queued.end() || it->second.data() != buffer.data || frame.payload_bytes_received > buffer.size)
            std::abort();
        // Erasing is what exposes a double return: the second one finds no entry and aborts above.
        queued.erase(it);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Refusals are logged; the fuzzer wants none of that output.
    static const auto logging = set_up_quiet_logging(gds_helper::log::level::off);
    orv_fuzz::fuzz_input input(data, size);
    // Ranges drawn: exponent 0 to 12, payload 1 to 65536, maximum transfer 0 to 16320 in steps of
    // 64, leader and trailer 0 to 1020 in steps of 4.
    const auto exponent = static_cast<std::uint32_t>(input.take<std::uint8_t>() % 13);
    const std::uint64_t payload = input.take<std::uint16_t>() + 1u;
    const std::uint64_t maximum_transfer = std::uint64_t{input.take<std::uint8_t>()} * 64;
    const auto leader_size = static_cast<std::uint32_t>(input.take<std::uint8_t>()) * 4;
    const auto trailer_size = static_cast<std::uint32_t>(input.take<std::uint8_t>()) * 4;

    sirm_memory device(exponent, payload, leader_size, trailer_size);
    // Declared outside the channel's block so that it outlives the channel, whose destructor may
    // still report frames to it.
    buffer_ledger ledger;
    std::uint64_t next_context = 1;
    {
        scripted_channel channel(device, sirm, 0);
        const auto total = channel.open(&ledger, 0, maximum_transfer);
        if (!total)
            return 0;
        if (*total > (std::uint64_t{1} << 24))
            return 0; // large frames only slow the loop
        for (int operations = 0; operations < 200 && !input.empty(); ++operations) {
            const auto operation = input.take<std::uint8_t>();
            // One byte both selects the operation and carries its flags. For example 130 (0x82)
            // gives case 0 with the short-buffer bit set, while 10 gives case 0 with a buffer 10
            // >> 3 = 1 byte larger than needed.
            switch (operation % 5) {
            case 0: {
                // Sometimes a buffer smaller than a frame, which must be refused.
                const std::uint64_t buffer_size = (operation & 0x80) ? *total - std::min<std::uint64_t>(*total, 3)
                                                                     : *total + (operation >> 3);
                const std::uint64_t context = next_context++;
                // The entry exists before the buffer is queued, so a frame finished during the
                // call would already be found. The reference stays valid because map insertions do
                // not move other elements.
                auto& memory = ledger.queued[context];
                memory.assign(buffer_size, 0);
                // An error means the channel did not take the buffer, so the entry goes; otherwise
                // the final check would count it as lost.
                if (channel.queue_frame({context, memory.data(), buffer_size}))
                    ledger.queued.erase(context);
                break;
            }
            case 1:
            case 2: {
                if (channel.outstanding.empty())
                    break;
                const auto index = input.take<std::uint8_t>();
                auto bytes = input.bytes(input.take<std::uint16_t>() % 2048);
                std::vector<std::uint8_t> packet(bytes.begin(), bytes.end());
                // Bit 0x20 asks for a stamp and 0x40 chooses which: 97 (0x61) is case 2 with the
                // trailer magic. Packets under four bytes cannot hold the magic and stay as drawn.
                if (packet.size() >= 4 && (operation & 0x20))
                    store_le<std::uint32_t>(packet, 0, (operation & 0x40) ? stream_trailer_magic : stream_leader_magic);
                channel.complete(index, packet);
                break;
            }
            case 3:
                if (!channel.outstanding.empty())
                    channel.fail(input.take<std::uint8_t>());
                break;
            default:
                // Flushes only with the top bit set: 134 flushes, 4 does nothing.
                if (operation & 0x80)
                    channel.flush_frames();
                break;
            }
        }
        channel.flush_frames();
    }
    // Checked after the channel is destroyed, so buffers returned by the flush or by the
    // destructor's stop have already left the ledger.
    if (!ledger.queued.empty())
        std::abort(); // a buffer never came back
    return 0;
}

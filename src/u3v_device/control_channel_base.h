// The GenCP control channel of one opened USB3 Vision device: turns a read or
// write of any length into READMEM/WRITEMEM requests within the device's
// limits, matches acknowledges by request id, honours PENDING_ACK and the
// device's response time, and reports GenCP statuses as driver errors.
// Nothing is ever resent.
//
// This class is the protocol; a derived class moves the bytes (`send`,
// `receive`), over libusb in the service and over a fake in tests. Owned by
// the device, whose log text it borrows; any thread may read and write. The
// channel carries one transfer at a time, in turns (channel_turns): an access
// of several transfers takes a turn per transfer, so accesses of different
// clients move on together and a small one never waits for a large one to
// end; an access's first transfer goes ahead of the transfers that continue
// others (alternating with them), and one of a user new to the channel (the
// calling client's uid, ipc_rpc::get_current_caller_uid) ahead of all.
// Each transfer is whole; an access of several is not one unit. A client's
// access that names the device's gate for its thread
// (gds_helper::camera_transfer_gate) holds that gate, shared, only from its
// turn to the end of its transfer. A read transfer that takes
// its turn while another access waits for one carries at most
// shared_read_payload: what waits behind it waits for a short transfer, not
// for the device's largest; a read alone keeps the device's largest.
// Writes are never cut shorter than the device allows: how a write is cut
// reaches the camera, and must not depend on who else uses it.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include "u3v_device/channel_turns.h"
#include "u3v_device/mem_access_flags.h"
#include "u3v_device/request_budget.h"

namespace gds_helper {
class fair_shared_mutex;
}

namespace u3vdrv::impl {

struct ack_packet_view;

class control_channel_base {
public:
    template <typename T>
    using expected = std::expected<T, std::error_code>;

    static constexpr std::int64_t initial_default_timeout_ms = 3000;
    static constexpr std::uint64_t initial_payload_size = 1024;
    static constexpr std::uint64_t initial_max_response_time_ms = 1000;
    // Timeouts beyond this (about 24 days) are taken as this.
    static constexpr std::int64_t max_timeout_ms = 0x7FFF'FFFF;
    // The device limits a channel accepts: room for one word of payload. Larger
    // limits than the 16-bit transfer lengths hold are used up to that length.
    static constexpr std::uint32_t min_command_transfer_length = 24;
    static constexpr std::uint32_t min_acknowledge_transfer_length = 16;
    static constexpr std::uint32_t max_transfer_length = 0xFFFF;
    // A read transfer's most while another access waits for the channel:
    // its bytes then take a few microseconds on USB 3, less than the
    // request and acknowledge around them, so a transfer under way lasts
    // about as long as a register read's own.
    static constexpr std::uint64_t shared_read_payload = 4096;
    static_assert(shared_read_payload % 4 == 0);

    // Where the response-time budgets read the time: the steady clock, or a
    // clock of the caller's (tests step it by hand). The channel lock's wait
    // always runs on the steady clock.
    using time_source = std::function<request_budget::clock::time_point()>;

    explicit control_channel_base(std::string_view log_id, time_source now = {});
    control_channel_base(const control_channel_base&) = delete;
    control_channel_base& operator=(const control_channel_base&) = delete;
    virtual ~control_channel_base();

    // Takes the device's bootstrap limits. Limits without room for one word
    // fail with -48 "Wrong config" and leave the channel as it was; limits
    // beyond one transfer are capped at max_transfer_length. Payloads are whole
    // words, so that every chunk after the first stays aligned.
    std::error_code set_transfer_limits(std::uint32_t max_command_transfer_length,
                                        std::uint32_t max_acknowledge_transfer_length,
                                        std::uint32_t max_device_response_time_ms);

    // The number of bytes read into destination / written, or an error.
    expected<std::size_t> read_mem(std::uint64_t address, std::span<std::uint8_t> destination, mem_access_flags flags,
                                   std::int64_t timeout_ms);
    expected<std::size_t> write_mem(std::uint64_t address, std::span<const std::uint8_t> data,
                                    mem_access_flags flags, std::int64_t timeout_ms);

    // The caller's timeout with use_timeout, else the default; kept within 0..max_timeout_ms.
    std::int64_t effective_timeout(mem_access_flags flags, std::int64_t timeout_ms) const noexcept;

    std::uint64_t max_read_payload() const noexcept { return max_read_payload_.load(std::memory_order_relaxed); }
    std::uint64_t max_write_payload() const noexcept { return max_write_payload_.load(std::memory_order_relaxed); }
    std::int64_t default_timeout_ms() const noexcept { return default_timeout_ms_.load(std::memory_order_relaxed); }
    void set_default_timeout_ms(std::int64_t timeout_ms) noexcept
    {
        default_timeout_ms_.store(timeout_ms, std::memory_order_relaxed);
    }
    std::string_view log_id() const noexcept { return log_id_; }
    /// Accesses waiting for the channel's next turn.
    std::size_t waiting_for_turn() const { return channel_lock_.waiting(); }

protected:
    // One transfer each; the result is the number of bytes moved. A timeout
    // of the USB layer is reported as std::errc::timed_out.
    virtual expected<std::size_t> send(std::span<const std::uint8_t> request, unsigned timeout_ms) = 0;
    virtual expected<std::size_t> receive(std::span<std::uint8_t> buffer, unsigned timeout_ms) = 0;

private:
    // Logs the camera timeout (register, length, time waited) at warning and returns it.
    std::unexpected<std::error_code> timed_out(std::string_view command, std::uint64_t address, std::size_t length,
                                               request_budget::clock::time_point started,
                                               std::string_view why) const;
    expected<std::size_t> read_mem_chunk(std::uint64_t address, std::span<std::uint8_t> destination,
                                         std::int64_t budget_ms);
    expected<std::size_t> send_writemem_and_recv(std::uint64_t address, std::span<const std::uint8_t> chunk,
                                                 bool request_ack, std::int64_t budget_ms);
    // Sends one request and waits for the acknowledge of its id that is not
    // a PENDING_ACK; a non-zero status ends the wait as its driver error.
    expected<ack_packet_view> exchange(std::span<const std::uint8_t> request, std::uint16_t request_id,
                                       std::vector<std::uint8_t>& ack_buffer, std::int64_t budget_ms);
    expected<ack_packet_view> wait_for_ack(std::uint16_t request_id, std::vector<std::uint8_t>& ack_buffer,
                                           request_budget& budget);
    std::uint16_t next_request_id() noexcept;
    /// The payload of the read transfer whose turn this is, `left` bytes to go.
    std::uint64_t read_payload_now(std::size_t left) const;
    /// A turn on the channel and, for a client's access that named the
    /// device's gate, that gate held shared; both let go at the end of scope
    /// (the gate first). False when the turn did not come in time.
    class turn {
    public:
        turn() = default;
        turn(turn&& other) noexcept;
        turn& operator=(turn&&) = delete;
        ~turn();
        explicit operator bool() const noexcept { return channel_.owns_lock(); }

    private:
        friend class control_channel_base;
        std::unique_lock<channel_turns> channel_;
        gds_helper::fair_shared_mutex* gate_ = nullptr;
    };
    /// Waits for the channel's next turn at most `timeout_ms`; `continuing`
    /// for a transfer after the first of one access.
    turn take_turn(std::int64_t timeout_ms, bool continuing);

    std::string_view log_id_;
    time_source now_;
    std::atomic<std::int64_t> default_timeout_ms_{initial_default_timeout_ms};
    std::atomic<std::uint64_t> max_read_payload_{initial_payload_size};
    std::atomic<std::uint64_t> max_write_payload_{initial_payload_size};
    std::uint64_t ack_buffer_size_ = initial_payload_size;
    std::uint64_t max_response_time_ms_ = initial_max_response_time_ms;
    // Used only under channel_lock_.
    std::vector<std::uint8_t> write_ack_buffer_;
    std::vector<std::uint8_t> read_ack_buffer_;
    std::atomic<std::uint16_t> request_id_counter_{0};
    channel_turns channel_lock_;
};

} // namespace u3vdrv::impl

// GenCP reads and writes: chunking, the channel lock, the response-time
// budget and the matching of acknowledges.
#include "u3v_device/control_channel_base.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <optional>
#include <utility>

#include "gds_helper/camera_transfer_gate.h"
#include "gds_helper/fair_shared_mutex.h"
#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"
#include "ipc_rpc/current_caller.h"
#include "u3v_device/gencp_command_value.h"
#include "u3v_device/gencp_packets.h"
#include "u3v_device/gencp_status.h"
#include "u3v_device/little_endian.h"
#include "u3v_device/log_channel.h"
#include "u3v_device/request_budget.h"
#include "u3v_device/u3vdrv_error_category.h"

namespace u3vdrv::impl {

namespace {

namespace level = gds_helper::log::level;
using clock = std::chrono::steady_clock;

std::unexpected<std::error_code> fail(u3vdrv_errc code)
{
    return std::unexpected(make_error_code(code));
}

constexpr std::uint64_t round_down_to_word(std::uint64_t value) noexcept
{
    return value & ~std::uint64_t{3};
}

// Budgets never exceed max_timeout_ms, which fits.
unsigned send_timeout(std::int64_t budget_ms) noexcept
{
    return static_cast<unsigned>(budget_ms);
}

bool overflows(std::uint64_t address, std::size_t length) noexcept
{
    return length > std::numeric_limits<std::uint64_t>::max() - address;
}

} // namespace

control_channel_base::control_channel_base(std::string_view log_id, time_source now)
    : log_id_(log_id), now_(now ? std::move(now) : time_source(&clock::now))
{
}

control_channel_base::~control_channel_base() = default;

std::error_code control_channel_base::set_transfer_limits(std::uint32_t max_command_transfer_length,
                                                          std::uint32_t max_acknowledge_transfer_length,
                                                          std::uint32_t max_device_response_time_ms)
{
    if (max_command_transfer_length < min_command_transfer_length ||
        max_acknowledge_transfer_length < min_acknowledge_transfer_length) {
        GDS_LOG(level::error, log_channel,
                "{} Unusable transfer limits Maximum_Command_Transfer_Length={}, "
                "Maximum_Acknowledge_Transfer_Length={}.",
                log_id_, max_command_transfer_length, max_acknowledge_transfer_length);
        return make_error_code(u3vdrv_errc::wrong_config);
    }
    // A camera that takes 64 KiB or more per transfer also takes less: its
    // requests and acknowledges are kept within what one transfer carries.
    max_command_transfer_length = std::min(max_command_transfer_length, max_transfer_length);
    max_acknowledge_transfer_length = std::min(max_acknowledge_transfer_length, max_transfer_length);
    const std::lock_guard lock(channel_lock_);
    max_write_payload_ = round_down_to_word(max_command_transfer_length - GenCP::writemem_request_overhead);
    max_read_payload_ = round_down_to_word(max_acknowledge_transfer_length - GenCP::ack_header_size);
    ack_buffer_size_ = max_acknowledge_transfer_length;
    max_response_time_ms_ = max_device_response_time_ms;
    return {};
}

std::int64_t control_channel_base::effective_timeout(mem_access_flags flags, std::int64_t timeout_ms) const noexcept
{
    const std::int64_t chosen = has_flag(flags, mem_access_flags::use_timeout) ? timeout_ms : default_timeout_ms();
    return std::clamp<std::int64_t>(chosen, 0, max_timeout_ms);
}

std::uint16_t control_channel_base::next_request_id() noexcept
{
    return request_id_counter_.fetch_add(1, std::memory_order_relaxed);
}

control_channel_base::expected<std::size_t> control_channel_base::read_mem(std::uint64_t address,
                                                                            std::span<std::uint8_t> destination,
                                                                            mem_access_flags flags,
                                                                            std::int64_t timeout_ms)
{
    const std::size_t length = destination.size();
    if (address % 4 != 0) {
        GDS_LOG_LIMITED(level::error, log_channel,
                        "{} Invalid alignment of address for read_mem with address={}, length={}.", log_id_, address,
                        length);
        return fail(u3vdrv_errc::bad_alignment);
    }
    if (overflows(address, length)) {
        GDS_LOG_LIMITED(level::error, log_channel, "{} Invalid read_mem with address={}, length={}.", log_id_, address,
                        length);
        return fail(u3vdrv_errc::invalid_parameter);
    }
    const auto started = now_();
    const std::int64_t timeout = effective_timeout(flags, timeout_ms);
    std::size_t offset = 0;
    do {
        // A client that is gone takes no result: its read ends here rather
        // than hold the camera's turns and its user's share of the executors
        // for nobody (a read may span thousands of transfers).
        if (offset != 0 && ipc_rpc::current_call_abandoned())
            return std::unexpected(std::make_error_code(std::errc::operation_canceled));
        // One transfer per turn: others' requests go between the chunks.
        const turn held = take_turn(timeout, offset != 0);
        if (!held)
            return timed_out("READMEM", address + offset, length - offset, started, "the control channel stayed busy");
        if (offset == length)
            break; // an empty read: only the turn
        const std::int64_t budget_ms =
            has_flag(flags, mem_access_flags::no_response_time_limit)
                ? timeout
                : std::min<std::int64_t>(timeout, static_cast<std::int64_t>(max_response_time_ms_));
        const std::size_t chunk = std::min<std::size_t>(length - offset, read_payload_now(length - offset));
        const auto read = read_mem_chunk(address + offset, destination.subspan(offset, chunk), budget_ms);
        if (!read) {
            if (read.error() == make_error_code(u3vdrv_errc::timed_out))
                return timed_out("READMEM", address + offset, chunk, started, "no acknowledge");
            return std::unexpected(read.error());
        }
        offset += *read;
    } while (offset < length);
    return offset;
}

std::uint64_t control_channel_base::read_payload_now(std::size_t left) const
{
    const std::uint64_t device_limit = max_read_payload_;
    if (left <= shared_read_payload || device_limit <= shared_read_payload)
        return device_limit; // short anyway: no need to look
    // Another access waits for the turn this transfer holds: keep it short
    // (whole words, so that the chunks after it stay aligned).
    return channel_lock_.waiting() != 0 ? shared_read_payload : device_limit;
}

control_channel_base::turn::turn(turn&& other) noexcept
    : channel_(std::move(other.channel_)), gate_(std::exchange(other.gate_, nullptr))
{
}

control_channel_base::turn::~turn()
{
    // The gate first: a sequence waiting for it may then ask for the turn.
    if (gate_ != nullptr)
        gate_->unlock_shared();
}

control_channel_base::turn control_channel_base::take_turn(std::int64_t timeout_ms, bool continuing)
{
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
    gds_helper::camera_transfer_gate* const access = gds_helper::camera_transfer_gate::current();
    // A client's access made of several calls (one per transfer) continues
    // from its second call on.
    continuing = continuing || (access != nullptr && access->started());
    // Turns are fair between users: a client's call counts as its uid, the
    // service's own threads as one user together.
    const std::optional<uid_t> caller = ipc_rpc::get_current_caller_uid();
    const channel_turns::user who = caller ? channel_turns::user{*caller} : channel_turns::service_user;
    turn taken;
    bool holding_gate = false;
    for (;;) {
        const auto kind = holding_gate ? channel_turns::kind::returning
                          : continuing ? channel_turns::kind::continuing
                                       : channel_turns::kind::starting;
        if (channel_lock_.try_lock_until(deadline, kind, who))
            taken.channel_ = std::unique_lock(channel_lock_, std::adopt_lock);
        if (!taken.channel_ || access == nullptr) {
            if (holding_gate && !taken.channel_)
                access->gate().unlock_shared();
            return taken;
        }
        if (holding_gate || access->gate().try_lock_shared()) {
            taken.gate_ = &access->gate();
            access->mark_started();
            return taken;
        }
        // A sequence holds the gate or waits for it: never wait for the gate
        // holding the turn (the sequence's own transfers need it). Wait for
        // the gate in its order, then ask again holding it, ahead of the
        // transfers that continue accesses (this turn came once already) but
        // behind one that starts an access, as any continuing turn.
        taken.channel_.unlock();
        access->gate().lock_shared();
        holding_gate = true;
    }
}

std::unexpected<std::error_code> control_channel_base::timed_out(std::string_view command, std::uint64_t address,
                                                                 std::size_t length,
                                                                 request_budget::clock::time_point started,
                                                                 std::string_view why) const
{
    // The one line an integrator sees when a camera stops answering: which
    // register, and how long the host waited for it. A client chooses its
    // own timeout (LinkCommandTimeout), so the line is rate-limited, reads
    // and writes each on their own.
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now_() - started).count();
    GDS_LOG_LIMITED_PER(command == "WRITEMEM" ? 1 : 0, 2, level::warn, log_channel,
                        "{} Camera timeout: {} of register {:#x} ({} bytes) failed after {} ms ({}).", log_id_,
                        command, address, length, waited, why);
    return fail(u3vdrv_errc::timed_out);
}

// The request asks for whole words; the acknowledge's bytes go straight from
// the acknowledge buffer into the caller's chunk, of which at most its size.
control_channel_base::expected<std::size_t> control_channel_base::read_mem_chunk(std::uint64_t address,
                                                                                  std::span<std::uint8_t> destination,
                                                                                  std::int64_t budget_ms)
{
    const std::uint16_t request_id = next_request_id();
    std::array<std::uint8_t, GenCP::readmem_request_size> request;
    build_readmem_request(request, request_id, address, static_cast<std::uint16_t>(round_up_to_word(destination.size())));

    const auto ack = exchange(request, request_id, read_ack_buffer_, budget_ms);
    if (!ack)
        return std::unexpected(ack.error());
    if (ack->command_id != command_value(GenCP::CommandID::READMEM_ACK)) {
        GDS_LOG_LIMITED(level::warn, log_channel,
                        "{} Received cmd={:#x} for request-id={} while waiting for a GenCP::CommandID::READMEM_ACK.",
                        log_id_, ack->command_id, request_id);
        return fail(u3vdrv_errc::invalid_header);
    }
    // An empty answer would make the caller ask for the same chunk again and again.
    if (ack->payload.empty()) {
        GDS_LOG_LIMITED(level::warn, log_channel,
                        "{} Empty READMEM_ACK payload for request-id={}.", log_id_, request_id);
        return fail(u3vdrv_errc::invalid_header);
    }
    const std::size_t count = std::min(destination.size(), ack->payload.size());
    std::copy_n(ack->payload.begin(), count, destination.begin());
    return count;
}

control_channel_base::expected<std::size_t> control_channel_base::write_mem(std::uint64_t address,
                                                                             std::span<const std::uint8_t> data,
                                                                             mem_access_flags flags,
                                                                             std::int64_t timeout_ms)
{
    const std::size_t length = data.size();
    if (address % 4 != 0) {
        GDS_LOG_LIMITED(level::error, log_channel,
                        "Invalid alignment of address for write_mem with address={}, length={}.", address, length);
        return fail(u3vdrv_errc::bad_alignment);
    }
    if (overflows(address, length)) {
        GDS_LOG_LIMITED(level::error, log_channel, "Invalid write_mem with address={}, length={}.", address, length);
        return fail(u3vdrv_errc::invalid_parameter);
    }
    const auto started = now_();
    const std::int64_t timeout = effective_timeout(flags, timeout_ms);
    const bool request_ack = !has_flag(flags, mem_access_flags::no_ack);
    std::size_t offset = 0;
    do {
        // One transfer per turn: others' requests go between the chunks.
        const turn held = take_turn(timeout, offset != 0);
        if (!held)
            return timed_out("WRITEMEM", address + offset, length - offset, started,
                             "the control channel stayed busy");
        if (offset == length)
            break; // an empty write: only the turn
        const std::int64_t budget_ms =
            std::min<std::int64_t>(timeout, static_cast<std::int64_t>(max_response_time_ms_));
        const std::size_t chunk = std::min<std::size_t>(length - offset, max_write_payload_);
        const auto written = send_writemem_and_recv(address + offset, data.subspan(offset, chunk), request_ack, budget_ms);
        if (!written) {
            if (written.error() == make_error_code(u3vdrv_errc::timed_out))
                return timed_out("WRITEMEM", address + offset, chunk, started, "no acknowledge");
            return std::unexpected(written.error());
        }
        offset += *written == 0 ? chunk : *written;
    } while (offset < length);
    return offset;
}

// The number of bytes the device reports written, 0 meaning the whole chunk.
control_channel_base::expected<std::size_t> control_channel_base::send_writemem_and_recv(
    std::uint64_t address, std::span<const std::uint8_t> chunk, bool request_ack, std::int64_t budget_ms)
{
    const std::uint16_t request_id = next_request_id();
    std::vector<std::uint8_t> request(writemem_request_size(chunk.size()));
    build_writemem_request(request, request_id, request_ack, address, chunk);

    if (!request_ack) {
        if (budget_ms < 1)
            return fail(u3vdrv_errc::timed_out);
        const auto sent = send(request, send_timeout(budget_ms));
        if (!sent)
            return std::unexpected(sent.error());
        return 0;
    }

    const auto ack = exchange(request, request_id, write_ack_buffer_, budget_ms);
    if (!ack)
        return std::unexpected(ack.error());
    if (ack->command_id != command_value(GenCP::CommandID::WRITEMEM_ACK)) {
        GDS_LOG_LIMITED(level::warn, log_channel,
                        "{} Received cmd={:#x} for request-id={} while waiting for a GenCP::CommandID::WRITEMEM_ACK.",
                        log_id_, ack->command_id, request_id);
        return fail(u3vdrv_errc::invalid_header);
    }
    if (ack->payload.empty())
        return 0;
    if (ack->payload.size() != GenCP::short_ack_payload_size) {
        GDS_LOG_LIMITED(level::warn, log_channel, "{} Invalid ack size of WRITEMEM_ACK packet. Request-id={}, size={}.",
                        log_id_, request_id, ack->payload.size());
        return fail(u3vdrv_errc::invalid_header);
    }
    const std::size_t written = load_le<std::uint16_t>(ack->payload, 2);
    // The padding up to the next word went out too; a count beyond it is a lie.
    if (written > request.size() - GenCP::writemem_request_overhead) {
        GDS_LOG_LIMITED(level::warn, log_channel,
                        "{} WRITEMEM_ACK reports {} bytes written of {} sent. Request-id={}.", log_id_, written,
                        request.size() - GenCP::writemem_request_overhead, request_id);
        return fail(u3vdrv_errc::invalid_header);
    }
    return std::min(written, chunk.size());
}

control_channel_base::expected<ack_packet_view> control_channel_base::exchange(std::span<const std::uint8_t> request,
                                                                               std::uint16_t request_id,
                                                                               std::vector<std::uint8_t>& ack_buffer,
                                                                               std::int64_t budget_ms)
{
    // A timeout of 0 would mean "no limit" to the USB layer.
    if (budget_ms < 1)
        return fail(u3vdrv_errc::timed_out);
    request_budget budget(budget_ms, now_());
    const auto sent = send(request, send_timeout(budget_ms));
    if (!sent)
        return std::unexpected(sent.error());
    ack_buffer.resize(ack_buffer_size_);
    return wait_for_ack(request_id, ack_buffer, budget);
}

control_channel_base::expected<ack_packet_view> control_channel_base::wait_for_ack(std::uint16_t request_id,
                                                                                   std::vector<std::uint8_t>& ack_buffer,
                                                                                   request_budget& budget)
{
    bool extension_capped = false;
    for (;;) {
        const auto wait_ms = budget.remaining_ms(now_());
        if (!wait_ms)
            return fail(u3vdrv_errc::timed_out);
        const auto received = receive(ack_buffer, *wait_ms);
        if (!received) {
            // The budget ran out inside the USB layer.
            if (received.error() == std::errc::timed_out)
                return fail(u3vdrv_errc::timed_out);
            return std::unexpected(received.error());
        }
        const auto ack = parse_ack_packet(std::span<const std::uint8_t>(ack_buffer).first(
            std::min(*received, ack_buffer.size())));
        if (ack.request_id != request_id)
            continue;
        if (const std::error_code status = gencp_status_to_error(ack.status))
            return std::unexpected(status);
        if (ack.command_id != command_value(GenCP::CommandID::PENDING_ACK))
            return ack;
        if (ack.payload.size() < GenCP::short_ack_payload_size) {
            GDS_LOG_LIMITED(level::warn, log_channel, "{} Invalid size of PENDING_ACK packet. Request-id={}.", log_id_,
                            request_id);
            continue;
        }
        if (!budget.extend(load_le<std::uint16_t>(ack.payload, 2)) && !extension_capped) {
            extension_capped = true;
            GDS_LOG_LIMITED(level::warn, log_channel,
                            "{} PENDING_ACKs of request-id={} exceed {} ms in total; waiting no longer than {} ms.",
                            log_id_, request_id, request_budget::max_pending_extension_ms, budget.total_ms());
        }
    }
}

} // namespace u3vdrv::impl

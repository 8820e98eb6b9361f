// A control channel whose transport is a GenCP device in memory, with no
// latency and no USB: requests are parsed and answered at once from a flat
// register memory starting at address 0. Tests shape the answers (pending
// acknowledges, foreign request ids, statuses, malformed packets, silence)
// through a hook; the benchmarks use the plain answers, which cost no
// allocation. Time is the fake's own: budgets are computed on a clock that
// moves only as the test says.
//
// Not thread-safe beyond what the channel's own lock gives: one access at a
// time, which is how the channel calls its transport.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include "u3v_device/control_channel_base.h"

namespace gencp_fake {

// One request as the device sees it.
struct request {
    std::uint16_t flags = 0;
    std::uint16_t command_id = 0;
    std::uint16_t length = 0;
    std::uint16_t request_id = 0;
    std::uint64_t address = 0;
    std::uint16_t read_length = 0;     // READMEM only
    std::vector<std::uint8_t> data;    // WRITEMEM only, padding included
};

std::vector<std::uint8_t> make_ack(std::uint16_t status, std::uint16_t command_id, std::uint16_t request_id,
                                   std::span<const std::uint8_t> payload = {});
std::vector<std::uint8_t> make_pending_ack(std::uint16_t request_id, std::uint16_t temporary_timeout_ms);

class fake_gencp_channel : public u3vdrv::impl::control_channel_base {
public:
    // Decides what the IN endpoint delivers for one request: the packets in
    // order (none: the device stays silent). normal is the device's own answer.
    using answer_hook = std::function<std::vector<std::vector<std::uint8_t>>(const request& req,
                                                                             std::vector<std::uint8_t> normal)>;

    explicit fake_gencp_channel(std::size_t memory_size, std::string_view log_id = "|fake|");

    std::vector<std::uint8_t> memory;
    // Whether a WRITEMEM_ACK carries the written length.
    bool written_length_field = true;
    // What the channel sent, and the timeouts it gave.
    bool keep_requests = true;
    std::vector<std::vector<std::uint8_t>> sent;
    std::vector<unsigned> send_timeouts;
    std::vector<unsigned> receive_timeouts;
    std::size_t receive_count = 0;
    answer_hook hook;
    std::optional<std::error_code> send_error;
    // Called inside send, before the request is taken (to hold the channel busy).
    std::function<void()> on_send;
    // The clock of the channel's response-time budgets: it stands still, so
    // budgets are exact, and moves on by receive_duration with each receive
    // (the time the device takes to deliver a packet). Atomic: the channel
    // reads its clock before it takes its lock, as it may with a real clock.
    std::atomic<u3vdrv::impl::request_budget::clock::time_point> clock_now{};
    std::chrono::milliseconds receive_duration{0};

    static request parse_request(std::span<const std::uint8_t> bytes);
    // The device's own answer to a request: READMEM and WRITEMEM on memory.
    std::vector<std::uint8_t> answer(const request& req);

private:
    expected<std::size_t> send(std::span<const std::uint8_t> bytes, unsigned timeout_ms) override;
    expected<std::size_t> receive(std::span<std::uint8_t> buffer, unsigned timeout_ms) override;
    std::size_t answer_read_in_place(std::span<std::uint8_t> buffer);

    std::deque<std::vector<std::uint8_t>> queued_;
    // The READMEM the device owes an answer that is built straight into the receive buffer.
    std::optional<request> owed_read_;
};

} // namespace gencp_fake

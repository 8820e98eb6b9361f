// Fuzz target over what a camera sends on its control and event channels:
// acknowledges and pending acknowledges answering READMEM and WRITEMEM
// requests of the real control channel, and event packets.
//
// Input: one byte choosing the access (read or write, its length, the
// device's limits), then packets, each a little-endian 16-bit length, a
// byte of flags and the packet's bytes. Flag 1 stamps the id of the request
// last sent into the packet (a camera echoes it; the fuzzer could not guess
// it), flag 2 stamps the control prefix, flag 4 makes that receive time out.
// The channel's clock moves 20 ms per receive, so no input waits for real.
// Every packet is also read as an event packet. A crash, a sanitizer report,
// a count beyond the request or an event outside its packet is a finding.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <span>
#include <vector>

#include "u3v_device/control_channel_base.h"
#include "u3v_device/event_channel_base.h"
#include "u3v_device/gencp_packets.h"
#include "../../libs/service-base/src/gds_helper/logging_fixture.h"

namespace {

using u3vdrv::impl::control_channel_base;
using clock_type = u3vdrv::impl::request_budget::clock;

struct scripted_packet {
    std::vector<std::uint8_t> bytes;
    std::uint8_t flags = 0;
};

class scripted_channel final : public control_channel_base {
public:
    explicit scripted_channel(clock_type::time_point& now)
        : control_channel_base("fuzz", [&now] { return now; }), now_(now)
    {
    }

    std::deque<scripted_packet> packets;

protected:
    expected<std::size_t> send(std::span<const std::uint8_t> request, unsigned) override
    {
        if (request.size() >= GenCP::command_header_size)
            std::memcpy(&last_request_id_, request.data() + 10, 2);
        return request.size();
    }

    expected<std::size_t> receive(std::span<std::uint8_t> buffer, unsigned) override
    {
        now_ += std::chrono::milliseconds(20);
        if (packets.empty())
            return std::unexpected(std::make_error_code(std::errc::timed_out));
        scripted_packet packet = std::move(packets.front());
        packets.pop_front();
        if (packet.flags & 4)
            return std::unexpected(std::make_error_code(std::errc::timed_out));
        auto& bytes = packet.bytes;
        if ((packet.flags & 1) && bytes.size() >= 12)
            std::memcpy(bytes.data() + 10, &last_request_id_, 2);
        if ((packet.flags & 2) && bytes.size() >= 4)
            std::memcpy(bytes.data(), &GenCP::control_prefix, 4);
        // A transfer never brings more than the buffer holds.
        const std::size_t size = std::min(bytes.size(), buffer.size());
        if (size > 0)
            std::memcpy(buffer.data(), bytes.data(), size);
        return size;
    }

private:
    clock_type::time_point& now_;
    std::uint16_t last_request_id_ = 0;
};

void check_event_packet(std::span<const std::uint8_t> packet)
{
    const auto event = u3vdrv::impl::event_channel_base::inspect_event_data_packet(packet);
    if (event && (event->packet.data() < packet.data() ||
                  event->packet.data() + event->packet.size() > packet.data() + packet.size()))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Refusals are logged; the fuzzer wants none of that output.
    static const auto logging = set_up_quiet_logging(gds_helper::log::level::off);
    if (size == 0)
        return 0;
    const std::uint8_t choice = data[0];
    clock_type::time_point now{};
    scripted_channel channel(now);
    for (std::size_t at = 1; at + 3 <= size;) {
        const std::size_t length = data[at] | (std::size_t{data[at + 1]} << 8);
        scripted_packet packet;
        packet.flags = data[at + 2];
        at += 3;
        const std::size_t taken = std::min(length, size - at);
        packet.bytes.assign(data + at, data + at + taken);
        at += taken;
        check_event_packet(packet.bytes);
        channel.packets.push_back(std::move(packet));
    }

    // Small device limits make one access several requests.
    if (choice & 0x40)
        (void)channel.set_transfer_limits(64, 64, 100);
    static constexpr std::size_t lengths[] = {1, 4, 6, 40, 100, 1000};
    const std::size_t length = lengths[(choice >> 1) % std::size(lengths)];
    const auto flags = (choice & 0x80) ? u3vdrv::mem_access_flags::none
                                       : u3vdrv::mem_access_flags::no_response_time_limit;
    std::vector<std::uint8_t> memory(length, 0x5A);
    const auto done = (choice & 1) ? channel.write_mem(0x1000, memory, flags, 500)
                                   : channel.read_mem(0x1000, memory, flags, 500);
    if (done && *done > length)
        std::abort();
    return 0;
}

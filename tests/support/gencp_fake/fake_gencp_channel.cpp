// The in-memory GenCP device behind fake_gencp_channel.
#include "gencp_fake/fake_gencp_channel.h"

#include <algorithm>

#include "u3v_device/gencp_packets.h"
#include "u3v_device/little_endian.h"

namespace gencp_fake {

namespace {

using u3vdrv::impl::load_le;
using u3vdrv::impl::store_le;

constexpr std::uint16_t command_value(GenCP::CommandID id) noexcept
{
    return static_cast<std::uint16_t>(id);
}

constexpr std::uint16_t readmem_cmd = command_value(GenCP::CommandID::READMEM_CMD);
constexpr std::uint16_t readmem_ack = command_value(GenCP::CommandID::READMEM_ACK);
constexpr std::uint16_t writemem_cmd = command_value(GenCP::CommandID::WRITEMEM_CMD);
constexpr std::uint16_t writemem_ack = command_value(GenCP::CommandID::WRITEMEM_ACK);
constexpr std::uint16_t pending_ack = command_value(GenCP::CommandID::PENDING_ACK);
constexpr std::uint16_t status_invalid_address = 0x8003;
constexpr std::uint16_t status_not_implemented = 0x8001;

// Lays out the header both answer paths share: prefix at 0, status at 4, command id at 6, payload
// size at 8, request id at 10. The span must have room for all of it, and the payload size is
// narrowed to 16 bits.
void write_ack_header(std::span<std::uint8_t> out, std::uint16_t status, std::uint16_t command_id,
                      std::uint16_t request_id, std::size_t payload_size)
{
    store_le<std::uint32_t>(out, 0, GenCP::control_prefix);
    store_le(out, 4, status);
    store_le(out, 6, command_id);
    store_le(out, 8, static_cast<std::uint16_t>(payload_size));
    store_le(out, 10, request_id);
}

} // namespace

std::vector<std::uint8_t> make_ack(std::uint16_t status, std::uint16_t command_id, std::uint16_t request_id,
                                   std::span<const std::uint8_t> payload)
{
    std::vector<std::uint8_t> ack(GenCP::ack_header_size + payload.size());
    write_ack_header(ack, status, command_id, request_id, payload.size());
    std::copy(payload.begin(), payload.end(), ack.begin() + GenCP::ack_header_size);
    return ack;
}

std::vector<std::uint8_t> make_pending_ack(std::uint16_t request_id, std::uint16_t temporary_timeout_ms)
{
    // The first two bytes stay zero and the timeout follows at offset 2, so 500 ms becomes 00 00
    // F4 01.
    std::vector<std::uint8_t> payload(4);
    store_le(std::span(payload), 2, temporary_timeout_ms);
    return make_ack(0, pending_ack, request_id, payload);
}

// The base is constructed before clock_now, so the clock lambda may be called only once
// construction has got past that member. The register memory starts out all zero.
fake_gencp_channel::fake_gencp_channel(std::size_t memory_size, std::string_view log_id)
    : control_channel_base(log_id, [this] { return clock_now.load(); }), memory(memory_size)
{
}

// Reads each field only if the packet is long enough to hold it, so a truncated request yields
// defaults instead of an out-of-range read. A packet shorter than the header comes back as an
// all-zero request.
request fake_gencp_channel::parse_request(std::span<const std::uint8_t> bytes)
{
    request req;
    if (bytes.size() < GenCP::command_header_size)
        return req;
    req.flags = load_le<std::uint16_t>(bytes, 4);
    req.command_id = load_le<std::uint16_t>(bytes, 6);
    req.length = load_le<std::uint16_t>(bytes, 8);
    req.request_id = load_le<std::uint16_t>(bytes, 10);
    if (bytes.size() >= 20)
        req.address = load_le<std::uint64_t>(bytes, 12);
    if (req.command_id == readmem_cmd && bytes.size() >= GenCP::readmem_request_size)
        req.read_length = load_le<std::uint16_t>(bytes, 22);
    // WRITEMEM data starts at byte 20, after the header and the eight-byte address.
    if (req.command_id == writemem_cmd && bytes.size() > 20)
        req.data.assign(bytes.begin() + 20, bytes.end());
    return req;
}

std::vector<std::uint8_t> fake_gencp_channel::answer(const request& req)
{
    if (req.command_id == readmem_cmd) {
        // Compares against the room left after the address, since address plus length could wrap
        // in 64 bits. With 0x100 bytes of memory and address 0xFC, a read of 4 passes and a read
        // of 8 gets the invalid-address status.
        if (req.address > memory.size() || req.read_length > memory.size() - req.address)
            return make_ack(status_invalid_address, readmem_ack, req.request_id);
        return make_ack(0, readmem_ack, req.request_id,
                        std::span(memory).subspan(req.address, req.read_length));
    }
    if (req.command_id == writemem_cmd) {
        if (req.address > memory.size() || req.data.size() > memory.size() - req.address)
            return make_ack(status_invalid_address, writemem_ack, req.request_id);
        // The write lands before the acknowledge is built, so a hook that later drops or alters
        // the answer does not undo it.
        std::copy(req.data.begin(), req.data.end(), memory.begin() + static_cast<std::ptrdiff_t>(req.address));
        if (!written_length_field)
            return make_ack(0, writemem_ack, req.request_id);
        std::vector<std::uint8_t> payload(4);
        // The written length sits in the upper half of the four-byte payload; the first two bytes
        // stay zero.
        store_le(std::span(payload), 2, static_cast<std::uint16_t>(req.data.size()));
        return make_ack(0, writemem_ack, req.request_id, payload);
    }
    // An acknowledge id is the command id with its lowest bit set, so an unknown command 0x0806 is
    // answered as 0x0807.
    return make_ack(status_not_implemented, static_cast<std::uint16_t>(req.command_id | 1), req.request_id);
}

fake_gencp_channel::expected<std::size_t> fake_gencp_channel::send(std::span<const std::uint8_t> bytes,
                                                                   unsigned timeout_ms)
{
    if (on_send)
        on_send();
    // Recorded before send_error is looked at, so a failed send still shows up in sent and
    // send_timeouts.
    if (keep_requests) {
        sent.emplace_back(bytes.begin(), bytes.end());
        send_timeouts.push_back(timeout_ms);
    }
    if (send_error)
        return std::unexpected(*send_error);
    // A plain READMEM is answered in place at receive: no allocation on the benchmark's path.
    if (!hook && bytes.size() == GenCP::readmem_request_size && load_le<std::uint16_t>(bytes, 6) == readmem_cmd) {
        // Only the request is remembered here. Its data is read from memory at receive, so a
        // change to memory between the two calls shows in the answer, whereas a queued answer
        // holds the bytes as they were at send.
        owed_read_ = request{};
        owed_read_->request_id = load_le<std::uint16_t>(bytes, 10);
        owed_read_->address = load_le<std::uint64_t>(bytes, 12);
        owed_read_->read_length = load_le<std::uint16_t>(bytes, 22);
        return bytes.size();
    }
    const request req = parse_request(bytes);
    // A request that wants no acknowledge is still carried out, which matters for WRITEMEM, but
    // nothing is queued for receive.
    if ((req.flags & GenCP::flag_request_ack) == 0) {
        (void)answer(req);
        return bytes.size();
    }
    auto normal = answer(req);
    if (hook) {
        // The hook's packets replace the normal answer. Returning none leaves the queue as it was,
        // and a receive on an empty queue then times out; returning several makes each receive
        // deliver one, in order.
        for (auto& packet : hook(req, std::move(normal)))
            queued_.push_back(std::move(packet));
    } else {
        queued_.push_back(std::move(normal));
    }
    return bytes.size();
}

std::size_t fake_gencp_channel::answer_read_in_place(std::span<std::uint8_t> buffer)
{
    // Copied out first, because the reset destroys the stored request.
    const request req = *owed_read_;
    owed_read_.reset();
    const bool valid = req.address <= memory.size() && req.read_length <= memory.size() - req.address;
    // The buffer must hold at least the acknowledge header, or the subtraction wraps. A read
    // longer than the remaining room is shortened, and the header then states the shortened size.
    // An invalid address gives an empty payload with an error status.
    const std::size_t payload = valid ? std::min<std::size_t>(req.read_length, buffer.size() - GenCP::ack_header_size) : 0;
    write_ack_header(buffer, valid ? 0 : status_invalid_address, readmem_ack, req.request_id, payload);
    std::copy_n(memory.begin() + static_cast<std::ptrdiff_t>(valid ? req.address : 0), payload,
                buffer.begin() + GenCP::ack_header_size);
    return GenCP::ack_header_size + payload;
}

fake_gencp_channel::expected<std::size_t> fake_gencp_channel::receive(std::span<std::uint8_t> buffer,
                                                                      unsigned timeout_ms)
{
    ++receive_count;
    if (keep_requests)
        receive_timeouts.push_back(timeout_ms);
    // Time advances before the outcome is known, so a receive that times out also costs
    // receive_duration. Atomic time points have no addition of their own, hence the load and
    // store; this relies on one receive running at a time.
    clock_now.store(clock_now.load() + receive_duration);
    // An owed read is answered ahead of packets already in the queue.
    if (owed_read_)
        return answer_read_in_place(buffer);
    // Silence is reported at once; the timeout is recorded but never waited for, which keeps tests
    // fast.
    if (queued_.empty())
        return std::unexpected(std::make_error_code(std::errc::timed_out));
    std::vector<std::uint8_t> packet = std::move(queued_.front());
    // The packet leaves the queue before its size is checked, so one too large for the buffer is
    // lost and the next receive gets its successor.
    queued_.pop_front();
    // As a bulk IN transfer: more than the buffer holds is an overflow.
    if (packet.size() > buffer.size())
        return std::unexpected(std::make_error_code(std::errc::value_too_large));
    std::copy(packet.begin(), packet.end(), buffer.begin());
    return packet.size();
}

} // namespace gencp_fake

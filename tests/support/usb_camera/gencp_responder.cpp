// GenCP on the device side: header checks, READMEM/WRITEMEM with the device's
// length rules (byte-granular, or whole words when the camera is strict about
// alignment), status codes, and acknowledges with faults.
#include "usb_camera/gencp_responder.h"

#include "usb_camera/register_space.h"
#include "usb_camera/u3v_protocol.h"
#include "usb_camera/wire.h"

namespace usb_camera {

// Answers one control command at a time: the header is checked, a fault is chosen, the command
// runs on the register space, and its result is turned into packets with delays. Execution and
// answering are separate steps, so a fault can spoil or drop the acknowledge of a command that did
// take effect. Faults queued beforehand are used up one per command, and the standing fault
// applies when the queue is empty. The register space is held by reference and must outlive the
// responder.
gencp_responder::gencp_responder(register_space& registers, gencp_limits limits)
    : registers_(registers), limits_(limits)
{
}

void gencp_responder::queue_fault(const ack_fault& fault, unsigned count)
{
    faults_.insert(faults_.end(), count, fault);
}

void gencp_responder::clear_faults()
{
    faults_.clear();
    standing_fault_.reset();
}

std::vector<uint8_t> gencp_responder::make_ack(uint16_t status, uint16_t command_id, uint16_t request_id,
                                               std::span<const uint8_t> payload)
{
    std::vector<uint8_t> ack;
    ack.reserve(u3v::ack_header_size + payload.size());
    // Layout: prefix at 0, status at 4, command id at 6, payload length at 8, request id at 10,
    // then the payload. The length field has 16 bits, so the payload must stay below 65536 bytes.
    wire::appender(ack).u32(u3v::control_prefix).u16(status).u16(command_id)
        .u16(static_cast<uint16_t>(payload.size())).u16(request_id).bytes(payload);
    return ack;
}

gencp_reply gencp_responder::handle(std::span<const uint8_t> command)
{
    gencp_reply reply;
    if (command.size() > limits_.maximum_command_transfer_length) {
        // Larger than the device's command buffer: the transfer is refused.
        reply.stall = true;
        return reply;
    }
    // Without a complete prefix the device cannot tell whom to answer: discarded.
    if (command.size() < u3v::command_header_size || wire::get<uint32_t>(command, 0) != u3v::control_prefix) {
        return reply;
    }
    // Tested before a fault is taken, so queued faults wait until the camera answers again.
    if (unresponsive_) {
        return reply;
    }
    const auto flags = wire::get<uint16_t>(command, 4);
    const auto command_id = wire::get<uint16_t>(command, 6);
    const auto length = wire::get<uint16_t>(command, 8);
    const auto request_id = wire::get<uint16_t>(command, 10);
    const auto body = command.subspan(u3v::command_header_size);

    ack_fault fault;
    // Takes one queued fault even if the command then fails the length check or asks for no
    // acknowledge. The standing fault is copied and stays.
    if (!faults_.empty()) {
        fault = faults_.front();
        faults_.pop_front();
    } else if (standing_fault_) {
        fault = *standing_fault_;
    }

    executed result;
    // An acknowledge id is the command id plus one: 0x0900 is answered as 0x0901. An odd id is
    // returned unchanged.
    const uint16_t ack_id = (command_id & 1u) == 0 ? static_cast<uint16_t>(command_id + 1) : command_id;
    // A wrong length field wins over a forced status, and in both cases the command is not
    // executed, so registers keep their values.
    if (length != body.size()) {
        result = {u3v::status::invalid_header, ack_id, {}};
    } else if (fault.status) {
        result = {*fault.status, ack_id, {}};
    } else {
        result = execute(command_id, body);
    }
    // Checked after execution: a command that asks for no acknowledge still takes effect.
    if ((flags & u3v::flag_request_ack) == 0) {
        return reply;
    }
    return faulty_reply(fault, result, request_id);
}

gencp_responder::executed gencp_responder::execute(uint16_t command_id, std::span<const uint8_t> body)
{
    switch (command_id) {
    case u3v::readmem_cmd:
        return readmem(body);
    case u3v::writemem_cmd:
        return writemem(body);
    default:
        return {u3v::status::not_implemented, static_cast<uint16_t>((command_id & 1u) == 0 ? command_id + 1 : command_id), {}};
    }
}

bool gencp_responder::misaligned(uint64_t address, uint64_t length) const
{
    // Address and length must each be whole words: 696 bytes at address 4 pass, 6 bytes at address
    // 4 do not.
    return limits_.strict_alignment && (address % 4 != 0 || length % 4 != 0);
}

gencp_responder::executed gencp_responder::readmem(std::span<const uint8_t> body)
{
    // The body is an 8-byte address, 2 bytes that are skipped and a 2-byte length.
    if (body.size() != 12) {
        return {u3v::status::invalid_parameter, u3v::readmem_ack, {}};
    }
    const auto address = wire::get<uint64_t>(body, 0);
    const auto read_length = wire::get<uint16_t>(body, 10);
    // The data must fit into one acknowledge after its header: with a limit of 1024 and a 12-byte
    // header, 1012 bytes is the longest read.
    if (read_length > limits_.maximum_acknowledge_transfer_length - u3v::ack_header_size) {
        return {u3v::status::invalid_parameter, u3v::readmem_ack, {}};
    }
    if (misaligned(address, read_length)) {
        return {u3v::status::bad_alignment, u3v::readmem_ack, {}};
    }
    std::vector<uint8_t> data(read_length);
    const uint16_t status = registers_.read(address, data);
    if (status != u3v::status::success) {
        // A failed read answers with the header alone, not with a zeroed buffer.
        data.clear();
    }
    return {status, u3v::readmem_ack, std::move(data)};
}

gencp_responder::executed gencp_responder::writemem(std::span<const uint8_t> body)
{
    executed result{u3v::status::success, u3v::writemem_ack, {}};
    uint16_t written = 0;
    if (body.size() < 8) {
        result.status = u3v::status::invalid_parameter;
    } else {
        const auto address = wire::get<uint64_t>(body, 0);
        const auto data = body.subspan(8);
        if (misaligned(address, data.size())) {
            result.status = u3v::status::bad_alignment;
        } else {
            result.status = registers_.write(address, data);
            if (result.status == u3v::status::success) {
                written = static_cast<uint16_t>(data.size());
            }
        }
    }
    // Sent for failed writes too, with a count of 0. The count is in the last two of the four
    // bytes; the first two stay 0.
    if (limits_.written_length_field) {
        result.payload.resize(4);
        wire::put<uint16_t>(result.payload, 2, written);
    }
    return result;
}

gencp_reply gencp_responder::faulty_reply(const ack_fault& fault, const executed& result, uint16_t request_id)
{
    gencp_reply reply;
    if (fault.drop) {
        return reply;
    }
    // The pending acknowledge leaves at once and the packets below follow after the fault's delay,
    // so the host sees the announcement first.
    if (fault.pending_ack) {
        std::vector<uint8_t> pending(4);
        wire::put<uint16_t>(pending, 2, static_cast<uint16_t>(fault.pending_ack->count()));
        if (fault.malformed == ack_fault::malformation::short_pending) {
            pending.resize(2);
        }
        reply.packets.push_back({std::chrono::milliseconds{0},
                                 make_ack(u3v::status::success, u3v::pending_ack, request_id, pending)});
    }
    // Flipping the top bit gives an id that differs from the request's own: 40 becomes 32808.
    const uint16_t foreign_id = static_cast<uint16_t>(request_id ^ 0x8000u);
    if (fault.foreign_request_id_first) {
        reply.packets.push_back({fault.delay, make_ack(result.status, result.ack_id, foreign_id, result.payload)});
    }
    auto ack = make_ack(result.status, result.ack_id, fault.wrong_request_id ? foreign_id : request_id, result.payload);
    switch (fault.malformed) {
    case ack_fault::malformation::short_header:
        // Keeps prefix, status and command id and cuts off the length and request id fields.
        ack.resize(8);
        break;
    case ack_fault::malformation::bad_prefix:
        wire::put<uint32_t>(ack, 0, u3v::event_prefix);
        break;
    case ack_fault::malformation::bad_command_id:
        // Puts a command's id where an acknowledge's id belongs.
        wire::put<uint16_t>(ack, 6, u3v::readmem_cmd);
        break;
    case ack_fault::malformation::none:
    // A short pending acknowledge was already cut above; the final acknowledge stays whole.
    case ack_fault::malformation::short_pending:
        break;
    }
    reply.packets.push_back({fault.delay, std::move(ack)});
    return reply;
}

} // namespace usb_camera

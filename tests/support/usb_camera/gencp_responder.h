// The camera's GenCP command processor: takes one command transfer from the
// control OUT endpoint, executes READMEM or WRITEMEM on the register space and
// builds the acknowledge (or the packets an injected fault asks for).
//
// Owned by one camera; not thread-safe (the testbed lock guards it).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "usb_camera/faults.h"

namespace usb_camera {

class register_space;

struct timed_packet {
    std::chrono::milliseconds delay{0};
    std::vector<uint8_t> bytes;
};

struct gencp_reply {
    /// The command transfer is refused with a stall of the control OUT endpoint.
    bool stall = false;
    /// Packets for the control IN endpoint, each after its delay (from now).
    std::vector<timed_packet> packets;
};

struct gencp_limits {
    uint32_t maximum_command_transfer_length;
    uint32_t maximum_acknowledge_transfer_length;
    bool written_length_field;
    /// Refuse READMEM and WRITEMEM whose address or length is not a multiple
    /// of 4, as some cameras do; most serve any byte range.
    bool strict_alignment = false;
};

class gencp_responder {
public:
    gencp_responder(register_space& registers, gencp_limits limits);

    gencp_reply handle(std::span<const uint8_t> command);

    void queue_fault(const ack_fault& fault, unsigned count);
    /// Applies `fault` to every command once the queued faults are used up.
    void set_standing_fault(std::optional<ack_fault> fault) { standing_fault_ = std::move(fault); }
    void clear_faults();
    /// An unresponsive camera takes commands (and executes none) but never answers.
    void set_unresponsive(bool unresponsive) { unresponsive_ = unresponsive; }
    bool unresponsive() const { return unresponsive_; }

    static std::vector<uint8_t> make_ack(uint16_t status, uint16_t command_id, uint16_t request_id,
                                         std::span<const uint8_t> payload);

private:
    struct executed {
        uint16_t status;
        uint16_t ack_id;
        std::vector<uint8_t> payload;
    };

    executed execute(uint16_t command_id, std::span<const uint8_t> body);
    executed readmem(std::span<const uint8_t> body);
    executed writemem(std::span<const uint8_t> body);
    bool misaligned(uint64_t address, uint64_t length) const;
    gencp_reply faulty_reply(const ack_fault& fault, const executed& result, uint16_t request_id);

    register_space& registers_;
    gencp_limits limits_;
    std::deque<ack_fault> faults_;
    std::optional<ack_fault> standing_fault_;
    bool unresponsive_ = false;
};

} // namespace usb_camera

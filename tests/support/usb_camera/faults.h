// Faults a test can inject into an emulated camera. Control faults apply to the
// next GenCP commands, one per command, in the order they were queued; stream
// faults apply to the next frames.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace usb_camera {

/// How the acknowledge of one GenCP command goes wrong.
struct ack_fault {
    enum class malformation {
        none,
        short_header,    // fewer than 12 bytes
        bad_prefix,      // not "U3VC"
        bad_command_id,  // an id that is no acknowledge
        short_pending,   // a PENDING_ACK with a 2-byte payload
    };

    /// The acknowledge is held back this long (after any PENDING_ACK).
    std::chrono::milliseconds delay{0};
    /// Send a PENDING_ACK with this temporary timeout at once, the real acknowledge after `delay`.
    std::optional<std::chrono::milliseconds> pending_ack{};
    /// An acknowledge carrying another request id is sent before the right one.
    bool foreign_request_id_first = false;
    /// The acknowledge carries another request id instead of the right one.
    bool wrong_request_id = false;
    /// No acknowledge at all (the command still takes effect).
    bool drop = false;
    /// Replace the acknowledge by a malformed packet.
    malformation malformed = malformation::none;
    /// Answer with this GenCP status (and no data) instead of executing the command.
    std::optional<uint16_t> status{};
};

/// How one frame goes wrong on the stream endpoint.
struct frame_fault {
    bool drop_leader = false;
    bool drop_trailer = false;
    bool bad_leader_magic = false;
    /// The trailer is sent with a damaged magic.
    bool bad_trailer_magic = false;
    /// Payload bytes actually sent (the trailer then reports this valid payload size).
    std::optional<uint64_t> truncate_payload{};
    /// The frame is lost inside the camera: its block id is used but nothing is sent.
    bool drop_frame = false;
    /// Bytes the camera sends past the payload, in its last payload transfer (babble).
    uint64_t extra_payload = 0;
    /// The trailer follows the rest of the frame this much later.
    std::chrono::milliseconds trailer_delay{0};
};

} // namespace usb_camera

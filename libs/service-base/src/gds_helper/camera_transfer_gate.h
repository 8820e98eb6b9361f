// The gate a client's camera access enters for each of its transfers, named
// for the calling thread while the access runs. The layer that owns the
// gate (the device) names it; the layer that owns the camera's channel turns
// (the control channel) takes its turn first and only then the gate, shared,
// for that one transfer. So a caller that takes the gate alone (a sequence
// of the service's own, a software-register access) waits for the transfers
// under way only, never for accesses that are still waiting for their turn.
//
// Lock order: a turn is never held while waiting for the gate. A transfer
// whose turn comes while a sequence holds the gate or waits for it gives
// the turn up, waits for the gate in its order (fair_shared_mutex), and asks
// for the turn again holding the gate shared, ahead of transfers that
// continue an access (it had its turn once already) but not of one that
// starts an access: each transfer steps aside at most once, so no stream of
// sequences keeps it out.
#pragma once

namespace gds_helper {

class fair_shared_mutex;

class camera_transfer_gate {
public:
    /// Names `gate` for this thread until the scope ends (the previous one then again).
    explicit camera_transfer_gate(fair_shared_mutex& gate) noexcept;
    ~camera_transfer_gate();
    camera_transfer_gate(const camera_transfer_gate&) = delete;
    camera_transfer_gate& operator=(const camera_transfer_gate&) = delete;

    /// The access this thread runs, or null.
    static camera_transfer_gate* current() noexcept;

    fair_shared_mutex& gate() const noexcept { return gate_; }
    /// Whether a transfer of this access already had its turn: the access's
    /// later transfers continue it (they queue behind transfers that start one).
    bool started() const noexcept { return started_; }
    void mark_started() noexcept { started_ = true; }

private:
    fair_shared_mutex& gate_;
    camera_transfer_gate* previous_;
    bool started_ = false;
};

} // namespace gds_helper

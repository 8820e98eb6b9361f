// The door of one handle-map entry: every consumer call made through the
// handle passes it for as long as the call runs, and the module's close shuts
// it. A shut gate lets no new call in (the lookup answers GC_ERR_INVALID_HANDLE)
// and the closer waits until the calls already inside have left, so a module
// is taken apart only when no consumer thread is in it any more.
//
// A thread that closes a module from inside a call on that same module (DSClose
// on the stream it names) does not wait for itself: each thread keeps a small
// table of the gates it is inside, and the closer discounts its own calls.
// Two threads that close the same module from inside their calls on it (two
// DSClose on one stream) do not wait for each other either: each waits only
// for the calls of threads that are not closing it, then both take it apart
// (a module's close is safe to run twice).
//
// Every consumer call passes a gate twice, so the gate is one atomic word (the
// calls inside and a shut bit) rather than a lock: entering and leaving are a
// single atomic step each, and only a closer ever sleeps.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace GenTL::Producer {

class CallGate {
public:
    /// Called, with no lock held, when the last call leaves a shut gate.
    using EmptiedAfterShut = void (*)(void* owner, const CallGate* gate);

    CallGate(EmptiedAfterShut emptied = nullptr, void* owner = nullptr) : emptied_(emptied), owner_(owner) {}

    /// False once the gate is shut (or the thread is inside too many gates at
    /// once to keep count of them); otherwise the calling thread is inside
    /// until it calls leave(), on the same thread.
    bool enter() noexcept;
    void leave() noexcept;
    /// No call enters any more; the calls inside go on.
    void shut() noexcept;
    bool is_shut() const noexcept { return (state_.load(std::memory_order_acquire) & shut_bit) != 0; }
    /// Returns once no call is inside; a caller inside the gate itself does
    /// not wait for its own calls nor for those of the other closers waiting
    /// here from inside. Call it holding no lock that a call inside may need.
    /// True when no call at all is inside (the caller's own neither).
    bool wait_until_left();

    /// The most gates one thread can be inside at once.
    static constexpr uint32_t max_gates_per_thread = 32;

private:
    static constexpr uint64_t inside_mask = 0xFFFFFFFFu;
    /// One call of a closer that waits in wait_until_left.
    static constexpr uint64_t closer_call = uint64_t{1} << 32;
    static constexpr uint64_t shut_bit = uint64_t{1} << 63;

    /// The calls inside (low 32 bits), the calls of the closers waiting (the
    /// next 31 bits) and the shut bit: one word, so that a closer arriving
    /// wakes the closers already waiting.
    std::atomic<uint64_t> state_{0};
    const EmptiedAfterShut emptied_;
    void* const owner_;
};

/// One call inside a gate: entered by the lookup, left when the call ends.
/// It belongs to the thread that took it and is released on that thread.
class CallTicket {
public:
    CallTicket() = default;
    /// Enters the gate; the ticket is empty when the gate is shut.
    explicit CallTicket(std::shared_ptr<CallGate> gate);
    ~CallTicket();
    CallTicket(CallTicket&& other) noexcept = default;
    CallTicket& operator=(CallTicket&& other) noexcept;
    CallTicket(const CallTicket&) = delete;
    CallTicket& operator=(const CallTicket&) = delete;

    explicit operator bool() const noexcept { return gate_ != nullptr; }

private:
    void release() noexcept;

    std::shared_ptr<CallGate> gate_;
};

} // namespace GenTL::Producer

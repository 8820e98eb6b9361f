// Entering, leaving and shutting the gate of a handle, and each thread's
// table of the gates it is inside.
#include "gentl_producer/CallGate.h"

#include <cstddef>
#include <utility>

namespace GenTL::Producer {
namespace {

/// The calls one thread has inside one gate.
struct OwnCalls {
    const CallGate* gate;
    uint32_t count;
};

// Plain arrays: a thread-local object with a destructor would leave a
// destructor to run at thread exit from a library that may be unloaded by then.
thread_local OwnCalls own_calls[CallGate::max_gates_per_thread];
thread_local uint32_t own_gates = 0;

OwnCalls* own_entry(const CallGate* gate) noexcept
{
    for (uint32_t index = 0; index < own_gates; ++index)
        if (own_calls[index].gate == gate)
            return &own_calls[index];
    return nullptr;
}

void forget_own_call(const CallGate* gate) noexcept
{
    OwnCalls* entry = own_entry(gate);
    if (entry == nullptr || --entry->count != 0)
        return;
    *entry = own_calls[--own_gates];
}

uint32_t own_call_count(const CallGate* gate) noexcept
{
    const OwnCalls* entry = own_entry(gate);
    return entry != nullptr ? entry->count : 0;
}

} // namespace

bool CallGate::enter() noexcept
{
    // Room in the thread's table first: a call that got in untracked would
    // have a close from inside it wait for the call itself.
    OwnCalls* own = own_entry(this);
    if (own == nullptr && own_gates == max_gates_per_thread)
        return false;
    uint64_t state = state_.load(std::memory_order_relaxed);
    do {
        if ((state & shut_bit) != 0 || (state & inside_mask) == inside_mask)
            return false;
    } while (!state_.compare_exchange_weak(state, state + 1, std::memory_order_acquire, std::memory_order_relaxed));
    if (own != nullptr)
        ++own->count;
    else
        own_calls[own_gates++] = OwnCalls{this, 1};
    return true;
}

void CallGate::leave() noexcept
{
    forget_own_call(this);
    const uint64_t before = state_.fetch_sub(1, std::memory_order_release);
    if ((before & shut_bit) == 0)
        return;
    // A closer may wait for this call; it may let go of the gate as soon as
    // it sees the count drop, but the caller's ticket keeps the gate alive.
    state_.notify_all();
    // The closer's own call was the last one inside: the handle's entry goes now.
    if ((before & inside_mask) == 1 && emptied_ != nullptr)
        emptied_(owner_, this);
}

void CallGate::shut() noexcept
{
    state_.fetch_or(shut_bit, std::memory_order_acq_rel);
}

bool CallGate::wait_until_left()
{
    // The caller's own calls count as a waiting closer's from here on, and
    // the change wakes the other closers, whose wait may now be over.
    const uint64_t own = own_call_count(this) * closer_call;
    if (own != 0) {
        state_.fetch_add(own, std::memory_order_acq_rel);
        state_.notify_all();
    }
    // A closer outside the gate waits for every call, the other closers'
    // too; one inside it would wait forever for a closer that waits for it.
    uint64_t inside = 0;
    for (;;) {
        const uint64_t state = state_.load(std::memory_order_acquire);
        inside = state & inside_mask;
        const uint64_t closers_calls = own != 0 ? (state & ~shut_bit) >> 32 : 0;
        if (inside <= closers_calls)
            break;
        state_.wait(state, std::memory_order_acquire);
    }
    if (own != 0)
        state_.fetch_sub(own, std::memory_order_release);
    return inside == 0;
}

CallTicket::CallTicket(std::shared_ptr<CallGate> gate)
{
    if (gate && gate->enter())
        gate_ = std::move(gate);
}

CallTicket::~CallTicket()
{
    release();
}

CallTicket& CallTicket::operator=(CallTicket&& other) noexcept
{
    if (this != &other) {
        release();
        gate_ = std::move(other.gate_);
    }
    return *this;
}

void CallTicket::release() noexcept
{
    if (gate_) {
        gate_->leave();
        gate_.reset();
    }
}

} // namespace GenTL::Producer

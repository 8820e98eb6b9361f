// Entering, leaving and shutting the gate of a handle.
#include "gentl_producer/CallGate.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace GenTL::Producer {
namespace {

// The gates the calling thread is inside, once per entry (a call may run
// inside another on the same module, a close inside the call it closes).
std::vector<const CallGate*>& gates_of_this_thread()
{
    thread_local std::vector<const CallGate*> gates;
    return gates;
}

} // namespace

bool CallGate::enter()
{
    {
        std::lock_guard lock(mutex_);
        if (shut_)
            return false;
        ++inside_;
    }
    gates_of_this_thread().push_back(this);
    return true;
}

void CallGate::leave() noexcept
{
    std::vector<const CallGate*>& mine = gates_of_this_thread();
    if (const auto it = std::find(mine.rbegin(), mine.rend(), this); it != mine.rend())
        mine.erase(std::next(it).base());
    std::lock_guard lock(mutex_);
    --inside_;
    // Under the mutex: the closer may free the gate as soon as it sees the count drop.
    left_.notify_all();
}

void CallGate::shut()
{
    std::lock_guard lock(mutex_);
    shut_ = true;
}

bool CallGate::is_shut() const
{
    std::lock_guard lock(mutex_);
    return shut_;
}

void CallGate::wait_until_left()
{
    const std::vector<const CallGate*>& mine = gates_of_this_thread();
    const auto own = static_cast<size_t>(std::count(mine.begin(), mine.end(), this));
    std::unique_lock lock(mutex_);
    left_.wait(lock, [&] { return inside_ <= own; });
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

CallTicket::CallTicket(CallTicket&& other) noexcept : gate_(std::move(other.gate_)) {}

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

// Entering, leaving and shutting the gate of a handle.
#include "gentl_producer/CallGate.h"

#include <algorithm>
#include <utility>

namespace GenTL::Producer {

bool CallGate::enter()
{
    std::lock_guard lock(mutex_);
    if (shut_)
        return false;
    inside_.push_back(std::this_thread::get_id());
    return true;
}

void CallGate::leave(std::thread::id caller) noexcept
{
    bool emptied = false;
    {
        std::lock_guard lock(mutex_);
        if (const auto it = std::find(inside_.begin(), inside_.end(), caller); it != inside_.end())
            inside_.erase(it);
        emptied = shut_ && inside_.empty();
        // Under the mutex: a closer may let go of the gate as soon as it sees the call gone.
        left_.notify_all();
    }
    // The closer's own call was the last one inside: the handle's entry goes now.
    if (emptied && emptied_ != nullptr)
        emptied_(owner_, this);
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

bool CallGate::wait_until_left()
{
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock lock(mutex_);
    left_.wait(lock, [&] { return std::ranges::all_of(inside_, [&](std::thread::id id) { return id == self; }); });
    return inside_.empty();
}

CallTicket::CallTicket(std::shared_ptr<CallGate> gate)
{
    if (gate && gate->enter()) {
        gate_ = std::move(gate);
        caller_ = std::this_thread::get_id();
    }
}

CallTicket::~CallTicket()
{
    release();
}

CallTicket::CallTicket(CallTicket&& other) noexcept
    : gate_(std::move(other.gate_)), caller_(other.caller_)
{
}

CallTicket& CallTicket::operator=(CallTicket&& other) noexcept
{
    if (this != &other) {
        release();
        gate_ = std::move(other.gate_);
        caller_ = other.caller_;
    }
    return *this;
}

void CallTicket::release() noexcept
{
    if (gate_) {
        gate_->leave(caller_);
        gate_.reset();
    }
}

} // namespace GenTL::Producer

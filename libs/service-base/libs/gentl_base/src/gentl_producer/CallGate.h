// The door of one handle-map entry: every consumer call made through the
// handle passes it for as long as the call runs, and the module's close shuts
// it. A shut gate lets no new call in (the lookup answers GC_ERR_INVALID_HANDLE)
// and the closer waits until the calls already inside have left, so a module
// is taken apart only when no consumer thread is in it any more.
//
// A thread that closes a module from inside a call on that same module (DSClose
// on the stream it names) does not wait for itself: the gate knows which
// threads are inside.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace GenTL::Producer {

class CallGate {
public:
    /// Called, with no lock held, when the last call leaves a shut gate.
    using EmptiedAfterShut = void (*)(void* owner, const CallGate* gate);

    /// Room for the calls of a few threads, so that a call allocates nothing.
    CallGate(EmptiedAfterShut emptied = nullptr, void* owner = nullptr) : emptied_(emptied), owner_(owner)
    {
        inside_.reserve(4);
    }

    /// False once the gate is shut; otherwise the calling thread is inside
    /// until leave() with the same id.
    bool enter();
    void leave(std::thread::id caller) noexcept;
    /// No call enters any more; the calls inside go on.
    void shut();
    bool is_shut() const;
    /// Returns once no call of another thread is inside. Call it holding no
    /// lock that a call inside may need. True when no call at all is inside
    /// (the caller's own neither).
    bool wait_until_left();

private:
    mutable std::mutex mutex_;
    std::condition_variable left_;
    /// One element per call inside: a consumer has few threads in one module.
    std::vector<std::thread::id> inside_;
    bool shut_ = false;
    const EmptiedAfterShut emptied_;
    void* const owner_;
};

/// One call inside a gate: entered by the lookup, left when the call ends.
class CallTicket {
public:
    CallTicket() = default;
    /// Enters the gate; the ticket is empty when the gate is shut.
    explicit CallTicket(std::shared_ptr<CallGate> gate);
    ~CallTicket();
    CallTicket(CallTicket&& other) noexcept;
    CallTicket& operator=(CallTicket&& other) noexcept;
    CallTicket(const CallTicket&) = delete;
    CallTicket& operator=(const CallTicket&) = delete;

    explicit operator bool() const noexcept { return gate_ != nullptr; }

private:
    void release() noexcept;

    std::shared_ptr<CallGate> gate_;
    std::thread::id caller_;
};

} // namespace GenTL::Producer

// Keeps count of the receive threads of a set of connections (the server's),
// so that whoever owns the set can wait until none of them runs any more.
//
// A connection may be destroyed on its own receive thread (the packet that
// thread handles held the last reference); the thread cannot join itself and
// goes on tearing the connection down, with every object the connection
// held, after its owner has let go. Such a thread is handed over here
// (adopt) and joined by the reaper: by the next adoption once it has ended,
// or by wait_all. The server waits before it returns from its stop, so no
// connection's teardown runs on into what the service stops after it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ipc_rpc::impl {

class thread_reaper {
public:
    /// What one counted thread shares with the reaper.
    struct ticket {
        std::atomic<bool> ended{false};
    };

    thread_reaper() = default;
    /// Joins what was adopted (see wait_all).
    ~thread_reaper();
    thread_reaper(const thread_reaper&) = delete;
    thread_reaper& operator=(const thread_reaper&) = delete;

    /// Counts one more running thread; it calls leave() with the ticket as
    /// the last thing it does.
    std::shared_ptr<ticket> enter();
    void leave(ticket& ended) noexcept;
    /// Takes `thread`, the calling thread, whose owner is being destroyed on
    /// it, and joins the adopted threads that have ended. False once
    /// wait_all has run: the caller detaches the thread then.
    bool adopt(std::jthread& thread, std::shared_ptr<ticket> ended);
    /// Waits (at most `limit`) until no counted thread runs, then joins every
    /// adopted one; from then on nothing is adopted. True when all ended in
    /// time; those still running are detached then.
    bool wait_all(std::chrono::milliseconds limit);
    /// Counted threads that have not left yet.
    std::size_t running() const;

private:
    struct adopted {
        std::jthread thread;
        std::shared_ptr<ticket> ended;
    };
    /// Joins (or, when they still run, detaches) `threads` outside the lock.
    static void finish(std::vector<adopted>& threads) noexcept;

    mutable std::mutex mutex_;
    std::condition_variable left_;
    std::size_t running_ = 0;
    bool closed_ = false;
    std::vector<adopted> adopted_;
};

} // namespace ipc_rpc::impl

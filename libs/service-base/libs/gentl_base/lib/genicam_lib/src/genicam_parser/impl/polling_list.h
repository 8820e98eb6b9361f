// GenICam::impl::polling_list: the nodes of a document that carry a
// PollingTime, with the time left until each falls due. Filled while the
// document resolves (no lock, nothing shares it yet); afterwards poll(),
// update_blocked() and reset() may come from any thread and take the mutex.
// Polled nodes are invalidated after the mutex is released, because their
// notifications may come back into update_blocked().
#pragma once

#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

namespace GenICam::impl {

class IEval;

class polling_list {
public:
    static constexpr std::uint64_t never = std::numeric_limits<std::uint64_t>::max();

    /// Resolution time only.
    void add(IEval* node, std::uint64_t interval);
    /// Re-reads every entry's pBlockPolling; an entry that becomes unblocked
    /// starts a fresh interval.
    void update_blocked();
    /// Every entry unblocked with a fresh interval.
    void reset();
    /// Advances every unblocked entry by the elapsed time, calls on_polled on
    /// the entries that fell due, and returns the time until the next one
    /// falls due (never when none will).
    std::uint64_t poll(std::uint64_t elapsed);
    bool empty() const { return entries_.empty(); }

private:
    struct entry {
        IEval* node;
        std::uint64_t interval;
        std::uint64_t remaining;
        bool blocked;
    };

    std::mutex mutex_;
    std::vector<entry> entries_;
};

} // namespace GenICam::impl

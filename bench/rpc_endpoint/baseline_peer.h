// The baselines of the RPC benchmark: a child process that shares a page
// with this one and answers pings in three ways, the floors a call between
// two processes is measured against, and copies 1 MiB through sixteen 4 KiB
// shared slots, the floor of a large result:
//  - sleeping: each side sleeps in the kernel (a bare futex) until the other
//    wakes it, so a round trip is two wake-ups, as a call that always
//    sleeps pays;
//  - polling: each side spins on a shared word until the other has written
//    it (no sleep, no yield), the best any polling call could do;
//  - wake word: the channel's wake words (futex_wake: a bounded poll with
//    yields, then a sleep), the discipline the RPC layer waits with.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rpc_bench {

struct baseline_area;

enum class ping_kind { sleeping, polling, wake_word };

class baseline_peer {
public:
    /// Forks the child; call before this process starts any thread.
    baseline_peer();
    /// Ends the child and waits for it.
    ~baseline_peer();
    baseline_peer(const baseline_peer&) = delete;
    baseline_peer& operator=(const baseline_peer&) = delete;

    bool started() const noexcept { return pid_ > 0; }
    pid_t pid() const noexcept { return pid_; }

    /// Puts the child into a session of round trips of `kind` (it waits for
    /// the pings in that way until the session ends). Wake-word pings need no
    /// session: the child always answers them.
    void begin(ping_kind kind);
    /// One round trip of the session's kind (or a wake-word ping).
    void round_trip(ping_kind kind);
    /// Ends the session: the child goes back to waiting on its wake word.
    void end(ping_kind kind);

    /// Copies a 1 MiB block the child writes, slot by slot, into `destination`
    /// (resized to it).
    void copy_block(std::vector<std::byte>& destination);
    static constexpr std::size_t block_size = std::size_t{1} << 20;

private:
    baseline_area* area_ = nullptr;
    pid_t pid_ = -1;
    uint32_t ping_ = 0;
};

} // namespace rpc_bench

#include "baseline_peer.h"

#include "ipc_rpc/linux/futex_wake.h"

#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

namespace rpc_bench {

using ipc_rpc::impl::futex_wake;
using ipc_rpc::impl::wake_word;

/// What the child and this process share; every word on a cache line of its own.
struct baseline_area {
    alignas(64) wake_word request; // bumped by this process: the command in `command`
    alignas(64) wake_word answer;  // bumped by the child: a wake-word pong, or ready for a session
    alignas(64) wake_word filled;  // slots the child has filled (its sequence counts them)
    alignas(64) wake_word taken;   // slots this process has copied out
    alignas(64) std::atomic<uint32_t> command{0};
    // Sessions: bare words, bumped by this process (ping) and set to the
    // ping's value by the child (pong).
    alignas(64) uint32_t ping = 0;
    alignas(64) uint32_t pong = 0;
    alignas(64) std::atomic<bool> session_end{false};
    alignas(4096) std::byte slots[16][4096];
};

namespace {

enum command_code : uint32_t { command_ping = 1, command_copy, command_quit, command_sleeping, command_polling };

constexpr std::size_t slot_count = 16;
constexpr std::size_t slot_size = 4096;

long bare_futex(uint32_t* word, int operation, uint32_t value, const timespec* timeout)
{
    return ::syscall(SYS_futex, word, operation, value, timeout, nullptr, 0);
}

uint32_t load_bare(uint32_t& word)
{
    return std::atomic_ref<uint32_t>(word).load(std::memory_order_acquire);
}

void store_bare(uint32_t& word, uint32_t value)
{
    std::atomic_ref<uint32_t>(word).store(value, std::memory_order_release);
}

/// Stores `value` and wakes the peer, with no check whether it sleeps.
void store_and_wake(uint32_t& word, uint32_t value)
{
    store_bare(word, value);
    (void)bare_futex(&word, FUTEX_WAKE, INT_MAX, nullptr);
}

/// Sleeps until `word` is no longer `seen`, without polling first.
uint32_t sleep_while(uint32_t& word, uint32_t seen)
{
    const timespec slice{1, 0};
    while (load_bare(word) == seen)
        (void)bare_futex(&word, FUTEX_WAIT, seen, &slice);
    return load_bare(word);
}

/// Spins until `word` is no longer `seen`: no sleep, no yield.
uint32_t spin_while(uint32_t& word, uint32_t seen)
{
    uint32_t now = load_bare(word);
    while (now == seen) {
        futex_wake::relax();
        now = load_bare(word);
    }
    return now;
}

uint32_t load(const wake_word& word)
{
    return std::atomic_ref<const uint32_t>(word.sequence).load(std::memory_order_acquire);
}

/// Waits until `word` has moved past `seen` as the channel does (no time limit).
uint32_t wait_past(wake_word& word, uint32_t seen)
{
    while (load(word) == seen)
        futex_wake::wait(word, std::chrono::seconds(1), [&] { return load(word) != seen; });
    return load(word);
}

/// The child's side of a session: answers each ping in the session's way
/// until this process ends the session.
void serve_session(baseline_area& area, bool polling)
{
    uint32_t last = load_bare(area.ping);
    futex_wake::post(area.answer); // ready: pings may come
    for (;;) {
        last = polling ? spin_while(area.ping, last) : sleep_while(area.ping, last);
        if (area.session_end.load(std::memory_order_acquire))
            break;
        if (polling)
            store_bare(area.pong, last);
        else
            store_and_wake(area.pong, last);
    }
    area.session_end.store(false, std::memory_order_release);
}

/// The child's side of a block copy: sixteen slots at most ahead of the reader.
void fill_block(baseline_area& area, const std::vector<std::byte>& source)
{
    const uint32_t base = load(area.filled);
    for (std::size_t slot = 0; slot < baseline_peer::block_size / slot_size; ++slot) {
        const uint32_t filled = base + static_cast<uint32_t>(slot);
        while (filled - load(area.taken) >= slot_count)
            futex_wake::wait(area.taken, std::chrono::seconds(1),
                             [&] { return filled - load(area.taken) < slot_count; });
        std::memcpy(area.slots[slot % slot_count], source.data() + slot * slot_size, slot_size);
        futex_wake::post(area.filled);
    }
}

[[noreturn]] void child_main(baseline_area& area)
{
    const std::vector<std::byte> source(baseline_peer::block_size, std::byte{0x5a});
    uint32_t seen = 0;
    for (;;) {
        seen = wait_past(area.request, seen);
        switch (area.command.load(std::memory_order_acquire)) {
        case command_quit:
            std::_Exit(0);
        case command_ping:
            futex_wake::post(area.answer);
            break;
        case command_sleeping:
            serve_session(area, false);
            break;
        case command_polling:
            serve_session(area, true);
            break;
        case command_copy:
            fill_block(area, source);
            break;
        default:
            break;
        }
    }
}

void send_command(baseline_area& area, uint32_t command)
{
    area.command.store(command, std::memory_order_release);
    futex_wake::post(area.request);
}

} // namespace

baseline_peer::baseline_peer()
{
    void* shared = ::mmap(nullptr, sizeof(baseline_area), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED)
        return;
    area_ = new (shared) baseline_area{};
    pid_ = ::fork();
    if (pid_ == 0)
        child_main(*area_);
}

baseline_peer::~baseline_peer()
{
    if (pid_ > 0) {
        send_command(*area_, command_quit);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (area_ != nullptr)
        ::munmap(area_, sizeof(baseline_area));
}

void baseline_peer::begin(ping_kind kind)
{
    if (kind == ping_kind::wake_word)
        return;
    const uint32_t seen = load(area_->answer);
    send_command(*area_, kind == ping_kind::polling ? command_polling : command_sleeping);
    wait_past(area_->answer, seen);
}

void baseline_peer::round_trip(ping_kind kind)
{
    switch (kind) {
    case ping_kind::sleeping: {
        uint32_t pong = load_bare(area_->pong);
        store_and_wake(area_->ping, ++ping_);
        while (pong != ping_)
            pong = sleep_while(area_->pong, pong);
        return;
    }
    case ping_kind::polling:
        store_bare(area_->ping, ++ping_);
        while (load_bare(area_->pong) != ping_)
            futex_wake::relax();
        return;
    case ping_kind::wake_word: {
        const uint32_t seen = load(area_->answer);
        send_command(*area_, command_ping);
        wait_past(area_->answer, seen);
        return;
    }
    }
}

void baseline_peer::end(ping_kind kind)
{
    if (kind == ping_kind::wake_word)
        return;
    area_->session_end.store(true, std::memory_order_release);
    store_and_wake(area_->ping, ++ping_);
}

void baseline_peer::copy_block(std::vector<std::byte>& destination)
{
    destination.resize(block_size);
    // Counters start from where the last block left them.
    const uint32_t first = load(area_->taken);
    send_command(*area_, command_copy);
    for (std::size_t slot = 0; slot < block_size / slot_size; ++slot) {
        const uint32_t wanted = first + static_cast<uint32_t>(slot);
        while (load(area_->filled) == wanted)
            futex_wake::wait(area_->filled, std::chrono::seconds(1), [&] { return load(area_->filled) != wanted; });
        std::memcpy(destination.data() + slot * slot_size, area_->slots[slot % slot_count], slot_size);
        futex_wake::post(area_->taken);
    }
}

} // namespace rpc_bench

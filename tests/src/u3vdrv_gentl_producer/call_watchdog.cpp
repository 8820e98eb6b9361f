// The watchdog's check, and the report it prints before it ends the process.
#include "call_watchdog.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

// POSIX leaves it to the program to declare this; print_stacks passes it on so that the spawned
// commands run with this process's environment.
extern char** environ;

namespace gentl_test {
namespace {

// The time as a plain number, so that it fits a slot's atomic; the value 0 is kept for a slot that
// is between calls.
int64_t now_ticks()
{
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

double seconds_since(int64_t ticks)
{
    const std::chrono::steady_clock::duration held(now_ticks() - ticks);
    return std::chrono::duration<double>(held).count();
}

/// Every thread's stack of process `pid`, printed by gdb to this process's
/// standard error; bounded in time, as gdb itself may hang on a sick process.
void print_stacks(pid_t pid)
{
    std::fprintf(stderr, "WATCHDOG: stacks of process %d\n", static_cast<int>(pid));
    std::fflush(stderr);
    const std::string target = std::to_string(pid);
    // The outer timeout ends a gdb that hangs after 120 s, which also bounds the waitpid below.
    // The list has to end in a null pointer.
    const char* argv[] = {"timeout", "120", "gdb", "-nx", "-batch", "-p", target.c_str(), "-ex", "set pagination off",
                          "-ex", "thread apply all bt", nullptr};
    pid_t child = -1;
    if (::posix_spawnp(&child, "timeout", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
        std::fprintf(stderr, "WATCHDOG: gdb could not be started\n");
        return;
    }
    int status = 0;
    // Waits for gdb to finish, so that the stacks of several processes don't mix and the abort
    // doesn't come first; a signal merely restarts the wait.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

call_watchdog::call_watchdog(std::array<const char*, slots> names, std::chrono::seconds limit,
                             std::function<std::vector<pid_t>()> helpers)
    : names_(names), limit_(limit), helpers_(std::move(helpers))
{
    // The thread starts last, when the members that check() reads are ready. As the last member it
    // is also destroyed first: its destructor requests the stop and joins, which can take one 100
    // ms sleep.
    thread_ = std::jthread([this](std::stop_token stop) {
        while (!stop.stop_requested()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            check();
        }
    });
}

call_watchdog::~call_watchdog() = default;

call_watchdog::call::call(call_watchdog& dog, std::size_t slot, const char* what) : dog_(dog), slot_(slot)
{
    // The name is stored before the time: a check that sees the slot busy then finds this call's
    // name, not the previous one's.
    dog_.states_[slot_].what.store(what);
    dog_.states_[slot_].since.store(now_ticks());
}

call_watchdog::call::~call()
{
    dog_.states_[slot_].since.store(0);
}

// Leaves the start time alone, so the limit covers the guard's whole life: two steps of 12 s under
// one guard exceed a limit of 20 s.
void call_watchdog::call::at(const char* what) noexcept
{
    dog_.states_[slot_].what.store(what);
}

void call_watchdog::check()
{
    const int64_t limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit_).count();
    const int64_t now = now_ticks();
    for (std::size_t slot = 0; slot < slots; ++slot) {
        const int64_t since = states_[slot].since.load();
        if (since != 0 && now - since > limit)
            fire(slot);
    }
}

void call_watchdog::fire(std::size_t blocked)
{
    // A blocked thread would hold the test until the CTest timeout: end it
    // here, loudly, with what each thread was doing.
    std::fprintf(stderr, "WATCHDOG: thread '%s' has been blocked in one producer call for %lld s\n", names_[blocked],
                 static_cast<long long>(limit_.count()));
    for (std::size_t slot = 0; slot < slots; ++slot) {
        if (names_[slot] == nullptr || *names_[slot] == '\0')
            continue;
        // Read once, so that the choice below and the printed duration agree even if the thread
        // leaves its call meanwhile.
        const int64_t since = states_[slot].since.load();
        if (since == 0)
            std::fprintf(stderr, "WATCHDOG:   %-14s between calls\n", names_[slot]);
        else
            std::fprintf(stderr, "WATCHDOG:   %-14s in '%s' for %.1f s\n", names_[slot], states_[slot].what.load(),
                         seconds_since(since));
    }
    std::fflush(stderr);
    print_stacks(::getpid());
    if (helpers_)
        for (pid_t helper : helpers_())
            if (helper > 0)
                print_stacks(helper);
    // Ends the process without running destructors, which could wait for the blocked thread.
    std::abort();
}

} // namespace gentl_test

// The quit semaphore and the signal handler that releases it.
#include "gds_service/unix/quit_semaphore.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <csignal>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Exercises a counting semaphore whose release leaves a permit behind, so a request made before
// anyone waits is not lost. The first three tests use a local semaphore, while the last goes
// through the signal handlers and the process-wide one. There the handlers must be installed
// before a signal is raised, since the default action of SIGTERM and SIGINT ends the process.
TEST(quit_semaphore, release_before_acquire_is_kept_and_counts)
{
    unix::quit_semaphore semaphore;
    EXPECT_FALSE(semaphore.requested());
    semaphore.release();
    semaphore.release();
    EXPECT_EQ(semaphore.count(), 2);
    semaphore.acquire();
    EXPECT_EQ(semaphore.count(), 1);
    EXPECT_TRUE(semaphore.requested());
}

TEST(quit_semaphore, acquire_waits_for_a_release_from_another_thread)
{
    unix::quit_semaphore semaphore;
    // The future's destructor waits for its thread, and the semaphore, declared first, outlives
    // it.
    auto waiter = std::async(std::launch::async, [&] { semaphore.acquire(); });
    EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
    semaphore.release();
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(semaphore.count(), 0);
}

TEST(quit_semaphore, release_makes_the_wake_descriptor_readable)
{
    unix::quit_semaphore semaphore;
    ASSERT_GE(semaphore.wake_descriptor(), 0);
    pollfd watched{semaphore.wake_descriptor(), POLLIN, 0};
    EXPECT_EQ(::poll(&watched, 1, 0), 0);
    semaphore.release();
    EXPECT_EQ(::poll(&watched, 1, 0), 1);
}

TEST(quit_signal, sigterm_and_sigint_release_the_process_semaphore_other_signals_do_not)
{
    unix::install_quit_signal_handlers();
    unix::quit_semaphore& semaphore = unix::quit_signal_semaphore();
    // This semaphore is shared by the whole process, so counts are compared with the starting one.
    const int before = semaphore.count();

    unix::on_quit_signal(SIGUSR1);
    unix::on_quit_signal(SIGHUP);
    EXPECT_EQ(semaphore.count(), before);

    // Two in quick succession: the first wakes the waiter, the second only counts.
    ASSERT_EQ(std::raise(SIGTERM), 0);
    ASSERT_EQ(std::raise(SIGINT), 0);
    EXPECT_EQ(semaphore.count(), before + 2);

    auto waiter = std::async(std::launch::async, [] { unix::wait_for_quit_signal(); });
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(semaphore.count(), before + 1);
    // Takes the second permit, which brings the count back to where it started.
    semaphore.acquire();
}

} // namespace

// The parking area of parameter files: which tokens a call finds, which it
// is refused at once and which it waits for; the bounds on what is parked
// (a count per connection and the peer's bytes), each logged once; and that
// every descriptor it does not hand to a call is closed (at once, when its
// call has been answered, or when the connection ends).
//
// Each descriptor put in is one end of a socket pair, so that the test sees
// through the other end whether the parking area still holds it.
#include "ipc_rpc/impl/parameter_file_parking.h"

#include "ipc_rpc/impl/rpc_packet.h"
#include "ipc_logging.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;
using ipc_rpc::impl::parameter_file_parking;
using ipc_rpc::impl::peer_account;
using ipc_rpc::impl::peer_byte_budget;
using ipc_rpc::impl_linux::unique_fd;

/// What one parked file costs the peer's account.
constexpr uint64_t file_charge = 1ull << 20;

/// One end to park and the end that shows whether it is still open.
struct watched_descriptor {
    unique_fd parked;
    unique_fd watcher;

    watched_descriptor()
    {
        int ends[2] = {-1, -1};
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        parked.reset(ends[0]);
        watcher.reset(ends[1]);
    }
    /// Whether the parked end (wherever it went) has been closed.
    bool closed() const
    {
        char byte = 0;
        return ::recv(watcher.get(), &byte, 1, MSG_DONTWAIT) == 0;
    }
};

class parameter_file_parking_test : public ::testing::Test {
protected:
    std::shared_ptr<gds_helper::log::log_control> logging = set_up_ipc_logging(gds_helper::log::level::debug);
    log_capture log;
    std::shared_ptr<peer_byte_budget> budget = std::make_shared<peer_byte_budget>(64 * file_charge, 64 * file_charge);
    ipc_rpc::impl::peer_limit_warnings warnings;
    parameter_file_parking parking{4, peer_account{budget, 1000}, warnings, "'client' (uid 1000)"};
};

TEST_F(parameter_file_parking_test, a_call_finds_its_file_once_and_is_refused_at_once_what_cannot_come)
{
    watched_descriptor first;
    watched_descriptor third;
    parking.put(1, std::move(first.parked));
    parking.put(3, std::move(third.parked));
    EXPECT_EQ(budget->held(1000), 2 * file_charge);

    auto taken = parking.take(3);
    ASSERT_TRUE(taken);
    EXPECT_FALSE(third.closed());
    EXPECT_EQ(budget->held(1000), 1 * file_charge) << "the call charges the block it reads, the parking lets go";

    // A token taken before, one that never came though a later one did, and
    // one whose call was answered: none of them can still come, so none
    // waits for the limit.
    const auto start = std::chrono::steady_clock::now();
    for (const uint64_t token : {uint64_t{3}, uint64_t{2}, uint64_t{0}}) {
        SCOPED_TRACE(token);
        const auto refused = parking.take(token, 30s);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), std::errc::no_such_file_or_directory);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

    // A token above the last arrival may still come: it is waited for, and
    // once the wait has given up it is closed on arrival.
    const auto late = parking.take(5, 20ms);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), std::errc::no_such_file_or_directory);
    watched_descriptor fifth;
    parking.put(5, std::move(fifth.parked));
    EXPECT_TRUE(fifth.closed());
    EXPECT_EQ(parking.parked(), 1u);
}

TEST_F(parameter_file_parking_test, a_file_that_arrives_while_its_call_waits_is_handed_to_it)
{
    auto waiting = std::async(std::launch::async, [this] { return parking.take(7, 30s); });
    std::this_thread::sleep_for(20ms);
    watched_descriptor file;
    parking.put(7, std::move(file.parked));
    auto taken = waiting.get();
    ASSERT_TRUE(taken);
    EXPECT_FALSE(file.closed());
    EXPECT_EQ(parking.parked(), 0u);
}

TEST_F(parameter_file_parking_test, what_passes_a_bound_or_repeats_a_token_is_closed_at_once_and_logged_once)
{
    std::vector<watched_descriptor> files(8);
    for (uint64_t token = 1; token <= files.size(); ++token)
        parking.put(token, std::move(files[token - 1].parked));
    EXPECT_EQ(parking.parked(), 4u);
    for (std::size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(files[i].closed(), i >= 4) << i;
    const std::string text = log.text();
    const std::string warning = "warning|Client 'client' (uid 1000) has handed over 4 parameter files";
    EXPECT_NE(text.find(warning), std::string::npos) << text;
    EXPECT_EQ(text.find(warning), text.rfind(warning)) << "logged more than once";

    watched_descriptor again;
    parking.put(2, std::move(again.parked));
    EXPECT_TRUE(again.closed()) << "a token already parked";
    EXPECT_EQ(budget->held(1000), 4 * file_charge);

    // The user's bytes bound the files of all its connections.
    auto small_budget = std::make_shared<peer_byte_budget>(2 * file_charge, 64 * file_charge);
    parameter_file_parking tight(4, peer_account{small_budget, 1000}, warnings, "'client' (uid 1000)");
    std::vector<watched_descriptor> more(3);
    for (uint64_t token = 1; token <= more.size(); ++token)
        tight.put(token, std::move(more[token - 1].parked));
    EXPECT_EQ(tight.parked(), 2u);
    EXPECT_TRUE(more[2].closed());
    EXPECT_NE(log.text().find("warning|Client 'client' (uid 1000): a parameter file would pass the bytes the "
                              "service keeps for one user; closed."),
              std::string::npos);
}

TEST_F(parameter_file_parking_test, answered_calls_and_the_end_of_the_connection_close_their_files)
{
    watched_descriptor parked;
    parking.put(1, std::move(parked.parked));
    parking.abandon(1);
    EXPECT_TRUE(parked.closed());

    parking.abandon(2);
    watched_descriptor after_its_answer;
    parking.put(2, std::move(after_its_answer.parked));
    EXPECT_TRUE(after_its_answer.closed());

    watched_descriptor left;
    parking.put(3, std::move(left.parked));
    auto waiting = std::async(std::launch::async, [this] { return parking.take(9, 30s); });
    std::this_thread::sleep_for(20ms);
    parking.close();
    const auto ended = waiting.get();
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error(), std::errc::connection_aborted);
    EXPECT_TRUE(left.closed());
    EXPECT_EQ(budget->held(1000), 0u);

    watched_descriptor too_late;
    parking.put(4, std::move(too_late.parked));
    EXPECT_TRUE(too_late.closed());
}

} // namespace

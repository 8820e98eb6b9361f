// The parking area of parameter files: which tokens a call finds, which it
// is refused at once and which it waits for (as a delivery, made when its
// file arrives or when a later token shows it never will); the bounds on
// what is parked and on waiting calls, each logged once; and that every
// descriptor it does not hand to a call is closed (at once, when its call has
// been answered, or when the connection ends).
//
// Each descriptor put in is one end of a socket pair, so that the test sees
// through the other end whether the parking area still holds it.
#include "ipc_rpc/impl/parameter_file_parking.h"

#include "ipc_rpc/impl/rpc_packet.h"
#include "ipc_logging.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <memory>
#include <optional>
#include <vector>

namespace {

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

/// A delivery that records what it was given.
struct recorded_delivery {
    std::shared_ptr<std::optional<parameter_file_parking::taken_file>> given =
        std::make_shared<std::optional<parameter_file_parking::taken_file>>();

    parameter_file_parking::delivery make() const
    {
        return [given = given](parameter_file_parking::taken_file file) { *given = std::move(file); };
    }
    bool made() const { return given->has_value(); }
};

TEST_F(parameter_file_parking_test, a_call_finds_its_file_once_and_is_refused_at_once_what_cannot_come)
{
    watched_descriptor first;
    watched_descriptor third;
    parking.put(1, std::move(first.parked));
    parking.put(3, std::move(third.parked));
    EXPECT_EQ(budget->held(1000), 2 * file_charge);

    recorded_delivery unused;
    auto taken = parking.take_or_wait(3, unused.make());
    ASSERT_TRUE(taken);
    ASSERT_TRUE(*taken);
    EXPECT_FALSE(third.closed());
    EXPECT_EQ(budget->held(1000), 1 * file_charge) << "the call charges the block it reads, the parking lets go";

    // A token taken before, one that never came though a later one did, and
    // one whose call was answered: none of them can still come, so none waits.
    for (const uint64_t token : {uint64_t{3}, uint64_t{2}, uint64_t{0}}) {
        SCOPED_TRACE(token);
        const auto refused = parking.take_or_wait(token, unused.make());
        ASSERT_TRUE(refused);
        ASSERT_FALSE(*refused);
        EXPECT_EQ(refused->error(), std::errc::no_such_file_or_directory);
    }
    EXPECT_FALSE(unused.made());
    EXPECT_EQ(parking.waiting(), 0u);
}

TEST_F(parameter_file_parking_test, a_waiting_call_gets_its_file_on_arrival_or_learns_from_a_later_one_it_will_not_come)
{
    recorded_delivery fifth;
    recorded_delivery seventh;
    EXPECT_FALSE(parking.take_or_wait(5, fifth.make()));
    EXPECT_FALSE(parking.take_or_wait(7, seventh.make()));
    EXPECT_EQ(parking.waiting(), 2u);

    watched_descriptor file;
    parking.put(5, std::move(file.parked));
    ASSERT_TRUE(fifth.made());
    ASSERT_TRUE(*fifth.given->value());
    EXPECT_FALSE(file.closed());
    EXPECT_EQ(parking.parked(), 0u) << "handed straight to its call";
    EXPECT_EQ(budget->held(1000), 0u);
    EXPECT_FALSE(seventh.made());

    // Tokens arrive in rising order: once 8 is here, 7 will never come.
    watched_descriptor eighth;
    parking.put(8, std::move(eighth.parked));
    ASSERT_TRUE(seventh.made());
    ASSERT_FALSE(seventh.given->value());
    EXPECT_EQ(seventh.given->value().error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(parking.parked(), 1u);
    EXPECT_EQ(parking.waiting(), 0u);
}

TEST_F(parameter_file_parking_test, calls_wait_no_more_than_files_may_be_out_and_a_token_once)
{
    std::vector<recorded_delivery> waiting(5);
    for (uint64_t token = 10; token < 14; ++token)
        EXPECT_FALSE(parking.take_or_wait(token, waiting[token - 10].make())) << token;
    const auto twice = parking.take_or_wait(13, waiting[4].make());
    ASSERT_TRUE(twice);
    EXPECT_FALSE(*twice);
    const auto beyond = parking.take_or_wait(14, waiting[4].make());
    ASSERT_TRUE(beyond);
    EXPECT_FALSE(*beyond);
    EXPECT_EQ(parking.waiting(), 4u);
    // The refused call was answered: its file, should it come, is closed.
    watched_descriptor late;
    parking.put(14, std::move(late.parked));
    EXPECT_TRUE(late.closed());
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_TRUE(waiting[i].made()) << "a later token arrived: " << i;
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
    recorded_delivery dropped;
    std::weak_ptr<std::optional<parameter_file_parking::taken_file>> delivery_held = dropped.given;
    EXPECT_FALSE(parking.take_or_wait(9, dropped.make()));
    dropped.given.reset(); // only the parking area holds the delivery now
    EXPECT_FALSE(delivery_held.expired());
    parking.close();
    EXPECT_TRUE(delivery_held.expired()) << "a waiting call is dropped with the connection";
    EXPECT_TRUE(left.closed());
    EXPECT_EQ(budget->held(1000), 0u);
    recorded_delivery after_close;
    const auto ended = parking.take_or_wait(10, after_close.make());
    ASSERT_TRUE(ended);
    ASSERT_FALSE(*ended);
    EXPECT_EQ(ended->error(), std::errc::connection_aborted);

    watched_descriptor too_late;
    parking.put(4, std::move(too_late.parked));
    EXPECT_TRUE(too_late.closed());
}

} // namespace

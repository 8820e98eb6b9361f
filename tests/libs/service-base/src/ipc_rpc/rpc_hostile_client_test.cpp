// The service against clients that attack it, each in a process of its own:
// whatever a client does with what it was handed or sends, the service stays
// up, a well-behaved client still connects and calls while the attacker is
// connected, and once the attacker is gone the service holds no more
// descriptors and no more shared memory than before.
//
// The attacks on what the service shares between its clients (its executor
// threads, its acceptor, its memory) run as another user when the test runs
// as root, as they would on a real machine; they are skipped otherwise.
#include "ipc_rpc/client/client_instance.h"
#include "ipc_rpc/executor_thread_pool_interface.h"
#include "ipc_rpc/impl/function_table.h"
#include "ipc_rpc/impl/rpc_packet.h"
#include "ipc_rpc/linux/control_message.h"
#include "ipc_rpc/rpc_codec.h"
#include "ipc_rpc/rpc_param_reader.h"
#include "ipc_rpc/resource_limits.h"

#include "support/ipc_rpc/endpoint_test_functions.h"
#include "support/ipc_rpc/patient_connect.h"
#include "support/ipc_rpc/peer_process.h"
#include "support/ipc_rpc/temp_service_location.h"
#include "support/process_memory.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using ipc_rpc_test::peer_process;

constexpr unsigned test_alarm_seconds = 240;

template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = 10s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

/// The allocator of a sanitizer keeps freed memory in quarantine: what the
/// process holds then says nothing about what the service gives back.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool real_allocator = false;
#else
constexpr bool real_allocator = true;
#endif

struct latency {
    std::chrono::microseconds median{0};
    std::chrono::microseconds p99{0};
    std::chrono::microseconds slowest{0};
    int failed = 0;
};

/// Times `count` empty calls on one connection.
latency time_empty_calls(ipc_rpc::rpc_connection_client& connection, int count = 200)
{
    std::vector<std::chrono::microseconds> times;
    latency result;
    for (int i = 0; i < count; ++i) {
        std::vector<std::byte> reply;
        const auto start = std::chrono::steady_clock::now();
        if (connection.call(0, "empty", {}, reply, 0))
            ++result.failed;
        times.push_back(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start));
    }
    if (times.empty())
        return result;
    std::sort(times.begin(), times.end());
    result.median = times[times.size() / 2];
    result.p99 = times[times.size() * 99 / 100];
    result.slowest = times[times.size() - 1];
    return result;
}

void report(const char* what, const latency& figures)
{
    std::printf("%s: empty call median %lld us, p99 %lld us, slowest %lld us\n", what,
                static_cast<long long>(figures.median.count()), static_cast<long long>(figures.p99.count()),
                static_cast<long long>(figures.slowest.count()));
}

class rpc_hostile_client : public ::testing::Test {
protected:
    void SetUp() override
    {
        alarm(test_alarm_seconds);
        // Attackers of another user must reach the socket.
        ASSERT_EQ(::chmod(location.folder().c_str(), 0755), 0);
        service = std::make_unique<peer_process>(ORV_RPC_ENDPOINT_PEER,
                                                 std::vector<std::string>{server_mode(), location.id().path, location.id().name},
                                                 std::chrono::seconds(test_alarm_seconds));
        ASSERT_EQ(service->read_line(), "ready");
        // One well-behaved client first, so that the idle values include
        // what the first connection leaves behind (thread names, pools).
        // Its socket closes a moment after its mappings go.
        const std::size_t before_first_client = ipc_rpc_test::open_descriptor_count(service->pid());
        well_behaved_client_calls();
        ASSERT_TRUE(eventually([&] { return location.mapped_objects(service->pid()).empty(); }));
        (void)eventually(
            [&] { return ipc_rpc_test::open_descriptor_count(service->pid()) <= before_first_client; }, 2s);
        idle_descriptors = ipc_rpc_test::open_descriptor_count(service->pid());
        idle_resident_kib = ipc_rpc_test::resident_kib(service->pid());
    }
    void TearDown() override { alarm(0); }
    virtual std::string server_mode() const { return "server"; }

    void well_behaved_client_calls()
    {
        ipc_rpc::client::client_instance client;
        // A connect waits at most a second for the hand-shake; while an
        // attacker keeps the accept path busy on a loaded machine one attempt
        // may miss it, so the client tries a few times, as a real one would.
        auto connection = client.connect("well-behaved", location.id(), ipc_rpc::impl::function_table_set{}, nullptr,
                                         nullptr);
        for (int attempt = 1; !connection && attempt < 5; ++attempt)
            connection = client.connect("well-behaved", location.id(), ipc_rpc::impl::function_table_set{}, nullptr,
                                        nullptr);
        ASSERT_TRUE(connection) << connection.error().message();
        std::vector<std::byte> result;
        EXPECT_EQ((*connection)->call(0, "empty", {}, result, 0).value(), 0);
    }

    /// Connects once (a connect waits at most a second for the hand-shake)
    /// and makes one empty call; false when either failed.
    bool new_client_connects_and_calls()
    {
        ipc_rpc::client::client_instance client;
        auto connection = client.connect("newcomer", location.id(), ipc_rpc::impl::function_table_set{}, nullptr,
                                         nullptr);
        if (!connection)
            return false;
        std::vector<std::byte> result;
        return !(*connection)->call(0, "empty", {}, result, 0);
    }

    /// new_client_connects_and_calls, tried up to three times: a loaded
    /// machine may miss the client's wait.
    bool new_client_served()
    {
        for (int attempt = 0; attempt < 3; ++attempt)
            if (new_client_connects_and_calls())
                return true;
        return false;
    }

    struct new_client_timing {
        bool served;
        std::chrono::steady_clock::duration waited;
    };

    /// new_client_served(), and how long from `since` until it was, printed
    /// as "a new client connected and called <ms> <when>".
    new_client_timing new_client_served_since(std::chrono::steady_clock::time_point since, const char* when)
    {
        const bool served = new_client_served();
        const auto waited = std::chrono::steady_clock::now() - since;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
        std::printf("a new client connected and called %lld ms %s\n", static_cast<long long>(ms), when);
        return {served, waited};
    }

    /// One attacker of `attack` per uid of `uids`, started together.
    std::vector<std::unique_ptr<peer_process>> attackers_as(const char* attack, const std::vector<std::string>& uids,
                                                           std::chrono::seconds limit = std::chrono::seconds(60))
    {
        std::vector<std::unique_ptr<peer_process>> started;
        for (const std::string& uid : uids)
            started.push_back(std::make_unique<peer_process>(
                ORV_RPC_HOSTILE_CLIENT, std::vector<std::string>{location.id().path, attack, uid}, limit));
        return started;
    }

    /// Users of `uids` each hold their share of the executors (see its definition).
    void users_holding_their_executor_shares_leave_another_its_calls(const std::vector<std::string>& uids);

    void expect_back_to_idle(std::chrono::milliseconds limit = 10s)
    {
        EXPECT_FALSE(service->wait(0ms)) << "the service ended";
        EXPECT_TRUE(eventually(
            [&] {
                return ipc_rpc_test::open_descriptor_count(service->pid()) == idle_descriptors &&
                       location.mapped_objects(service->pid()).empty();
            },
            limit))
            << ipc_rpc_test::open_descriptor_count(service->pid()) << " descriptors, " << idle_descriptors
            << " when idle";
    }

    static void end(peer_process& attacker)
    {
        attacker.close_input();
        if (!attacker.wait(10s))
            attacker.kill(SIGKILL);
    }

    // The idle-connection attacker runs as another user, who must reach the socket.
    ipc_rpc_test::temp_service_location location{ipc_rpc_test::temp_service_location::reach::other_users};
    std::unique_ptr<peer_process> service;
    std::size_t idle_descriptors = 0;
    long idle_resident_kib = 0;
};

TEST_F(rpc_hostile_client, the_service_survives_every_attack_and_returns_to_idle)
{
    struct attack {
        const char* name;
        bool needs_other_user;
    };
    const attack attacks[] = {
        {"scribble", false},       {"short-announce", false},  {"double-announce", false}, {"no-announce", false},
        {"idle-connections", true}, {"partial-calls", false},  {"flood", false},
        {"flood-in-memory", false},
    };
    for (const attack& a : attacks) {
        SCOPED_TRACE(a.name);
        if (a.needs_other_user && ::geteuid() != 0) {
            // One user's connections are bounded per user: the well-behaved
            // client must be another user to stay admitted.
            std::printf("skipping %s: needs root to run the attacker as another user\n", a.name);
            continue;
        }
        {
            peer_process attacker(ORV_RPC_HOSTILE_CLIENT, {location.id().path, a.name}, std::chrono::seconds(60));
            ASSERT_EQ(attacker.read_line(std::chrono::seconds(60)), "done");
            EXPECT_FALSE(service->wait(0ms)) << "the service ended";
            well_behaved_client_calls();
            attacker.close_input();
            if (!attacker.wait(10s))
                attacker.kill(SIGKILL);
        }
        EXPECT_FALSE(service->wait(0ms)) << "the service ended";
        EXPECT_TRUE(eventually([&] {
            return ipc_rpc_test::open_descriptor_count(service->pid()) == idle_descriptors &&
                   location.mapped_objects(service->pid()).empty();
        })) << ipc_rpc_test::open_descriptor_count(service->pid()) << " descriptors, " << idle_descriptors
            << " when idle";
        // Freed memory may stay with the allocator; what a client made the
        // service hold must not.
        EXPECT_LT(ipc_rpc_test::resident_kib(service->pid()), idle_resident_kib + 64 * 1024);
    }
    well_behaved_client_calls();
}

} // namespace

namespace {

// A service whose replies wait a minute for a slot (the service's default is
// 5 s) before it ends a connection that takes none.
class rpc_hostile_client_patient_replies : public rpc_hostile_client {
protected:
    std::string server_mode() const override { return "patient-reply-server"; }
};

// 63 connections of one user send 40 calls each and never read a reply: once
// a connection's ring is full its replies wait in its own queue and its calls
// pause, so the executor threads stay free for everyone else, and the service
// ends those connections once they have taken no packet for the reply wait.
TEST_F(rpc_hostile_client_patient_replies, connections_that_never_read_hold_no_thread_another_client_needs)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the attacker as another user";
    {
        ipc_rpc::client::client_instance client;
        auto connection = ipc_rpc_test::connect_patiently(client, "well-behaved", location.id(),
                                                          ipc_rpc::impl::function_table_set{}, nullptr, nullptr);
        ASSERT_TRUE(connection) << connection.error().message();
        const latency quiet = time_empty_calls(**connection);
        peer_process attacker(ORV_RPC_HOSTILE_CLIENT, {location.id().path, "starve"}, std::chrono::seconds(120));
        ASSERT_EQ(attacker.read_line(std::chrono::seconds(120)), "done");
        const auto attack_made = std::chrono::steady_clock::now();
        const latency attacked = time_empty_calls(**connection);
        const new_client_timing newcomer = new_client_served_since(attack_made, "after the attack");
        EXPECT_TRUE(newcomer.served);
        report("without attack", quiet);
        report("while 63 connections never read", attacked);
        EXPECT_EQ(attacked.failed, 0);
        // Before the service gives up on the attacker's connections (this
        // service's reply wait of 60 s), every call of the well-behaved
        // clients has been answered: none of them waited for a thread the
        // attacker held. (Not a figure of speed: a wait that long means the
        // newcomer was served only once the attacker's connections ended.)
        EXPECT_LT(newcomer.waited, 60s);
        end(attacker);
    }
    expect_back_to_idle(30s);
}

// Another user's eight threads connect and close as fast as they can: the
// service takes their connections a batch at a time, with its other work
// (a new client's announce, its calls) between the batches, so a new client
// is served while the flood lasts (6 s) rather than after it (a few hundred
// ms here, under AddressSanitizer too).
TEST_F(rpc_hostile_client, a_connection_flood_leaves_a_new_client_served)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the attacker as another user";
    {
        peer_process attacker(ORV_RPC_HOSTILE_CLIENT, {location.id().path, "connect-flood"}, std::chrono::seconds(60));
        ASSERT_EQ(attacker.read_line(std::chrono::seconds(60)), "flooding");
        const new_client_timing newcomer =
            new_client_served_since(std::chrono::steady_clock::now(), "into the flood");
        EXPECT_TRUE(newcomer.served);
        EXPECT_LT(newcomer.waited, 4s);
        const std::optional<std::string> line = attacker.read_line(std::chrono::seconds(60));
        ASSERT_TRUE(line);
        std::printf("the flood: %s\n", line->c_str());
        end(attacker);
    }
    expect_back_to_idle(30s);
}

// A client starts three slow calls and disconnects at once. Its connection is
// closed without waiting for them: a new client connects and is served while
// they still run, and the service lets go of everything once they end.
TEST_F(rpc_hostile_client, a_client_leaving_during_slow_calls_never_stalls_the_next_one)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the attacker as another user";
    {
        peer_process attacker(ORV_RPC_HOSTILE_CLIENT, {location.id().path, "slow-calls"}, std::chrono::seconds(60));
        ASSERT_EQ(attacker.read_line(std::chrono::seconds(60)), "done");
        const new_client_timing newcomer =
            new_client_served_since(std::chrono::steady_clock::now(), "after the slow client left");
        EXPECT_TRUE(newcomer.served);
        // The slow calls run 8 s; a close that waited for them would keep
        // every new client out that long.
        EXPECT_LT(newcomer.waited, 6s);
        end(attacker);
    }
    expect_back_to_idle(20s);
}

// A client takes 1 MiB results as memory files and never acknowledges one:
// the service stops at the connection's bound of 16 files and refuses its
// further large results with 43, while another client still gets its own; a
// file acknowledged but kept by the client, which the service keeps counted
// for the next result of its size, loses its pages as soon as the service
// needs its room for another; and once the client is gone the service holds
// none of the files.
TEST_F(rpc_hostile_client, a_client_that_never_acknowledges_result_files_runs_into_its_bound)
{
    {
        peer_process attacker(ORV_RPC_HOSTILE_CLIENT, {location.id().path, "hoard-results"}, std::chrono::seconds(60));
        const std::optional<std::string> line = attacker.read_line(std::chrono::seconds(60));
        ASSERT_TRUE(line);
        std::istringstream fields(*line);
        std::string done;
        int files = -1;
        int refused = -1;
        int emptied = -1;
        int served = -1;
        fields >> done >> files >> refused >> emptied >> served;
        ASSERT_EQ(done, "done") << *line;
        EXPECT_EQ(files, 16);
        EXPECT_EQ(refused, 4);
        EXPECT_EQ(emptied, 1) << "an acknowledged file kept its pages";
        EXPECT_EQ(served, 1) << "an acknowledgement did not make room";

        ipc_rpc::client::client_instance client;
        auto connection = ipc_rpc_test::connect_patiently(client, "well-behaved", location.id(),
                                                          ipc_rpc::impl::function_table_set{}, nullptr, nullptr);
        ASSERT_TRUE(connection) << connection.error().message();
        std::vector<std::byte> params;
        ipc_rpc::encode(params, uint64_t{1} << 20);
        std::vector<std::byte> result;
        EXPECT_EQ((*connection)->call(0, "result_block", params, result, 0).value(), 0);
        EXPECT_EQ(result.size(), std::size_t{1} << 20);
        EXPECT_EQ(time_empty_calls(**connection, 20).failed, 0);
        end(attacker);
    }
    expect_back_to_idle();
}

// An announced client sends descriptors every way a message of the protocol
// could carry them (a sealed memory file and a pipe's read end under an
// object handover's token, four with junk) and closes its own copies. None
// enters the service's table: the kernel refuses each send (EPERM) where it
// has SO_PASSRIGHTS, and where it has not the service takes the messages
// without them, so the pipe loses its last reader either way; a new
// connection of the same user is served, and the service holds no more
// descriptors than the attacker's connections.
TEST_F(rpc_hostile_client, descriptors_a_client_sends_never_enter_the_service)
{
    const bool kernel_refuses = [] {
        int pair[2] = {-1, -1};
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
            return false;
        const bool has_switch = ipc_rpc::impl_linux::allow_descriptors(pair[0], false);
        ::close(pair[0]);
        ::close(pair[1]);
        return has_switch;
    }();
    {
        const std::size_t before_attack = ipc_rpc_test::open_descriptor_count(service->pid());
        peer_process attacker(ORV_RPC_HOSTILE_CLIENT, {location.id().path, "hand-over"}, std::chrono::seconds(60));
        const std::optional<std::string> line = attacker.read_line(std::chrono::seconds(60));
        ASSERT_TRUE(line);
        std::istringstream fields(*line);
        std::string done;
        int sends = -1;
        int refused = -1;
        int orphaned = -1;
        int served = -1;
        fields >> done >> sends >> refused >> orphaned >> served;
        ASSERT_EQ(done, "done") << *line;
        EXPECT_EQ(refused, kernel_refuses ? sends : 0) << *line;
        EXPECT_EQ(orphaned, 1) << "the service held the pipe's read end";
        EXPECT_EQ(served, 1) << *line;
        // The attacker's first connection, where the kernel refused what it
        // sent (without the switch the service ended it).
        EXPECT_TRUE(eventually(
            [&] { return ipc_rpc_test::open_descriptor_count(service->pid()) <= before_attack + 1; }))
            << ipc_rpc_test::open_descriptor_count(service->pid()) << " descriptors, " << before_attack
            << " before the attack";
        well_behaved_client_calls();
        end(attacker);
    }
    expect_back_to_idle();
}

// Two connections have objects handed to them hundreds of times and never
// read their control sockets: the handovers queue on the socket's thread, no
// call waits for the socket, and each connection is ended once its queue is
// full, while another client's calls are all answered.
TEST_F(rpc_hostile_client, a_client_that_never_takes_handed_objects_holds_no_executor)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the attacker as another user";
    {
        ipc_rpc::client::client_instance client;
        auto connection = ipc_rpc_test::connect_patiently(client, "well-behaved", location.id(),
                                                          ipc_rpc::impl::function_table_set{}, nullptr, nullptr);
        ASSERT_TRUE(connection) << connection.error().message();
        const latency quiet = time_empty_calls(**connection);
        peer_process attacker(ORV_RPC_HOSTILE_CLIENT, {location.id().path, "unread-handovers"},
                              std::chrono::seconds(120));
        const std::optional<std::string> line = attacker.read_line(std::chrono::seconds(120));
        ASSERT_TRUE(line);
        std::istringstream fields(*line);
        std::string done;
        int answered = -1;
        long slowest_ms = -1;
        int ended = -1;
        fields >> done >> answered >> slowest_ms >> ended;
        ASSERT_EQ(done, "done") << *line;
        const latency attacked = time_empty_calls(**connection);
        report("without attack", quiet);
        report("after 2 connections left their handed objects unread", attacked);
        std::printf("the attacker's %d calls were answered within %ld ms each\n", answered, slowest_ms);
        EXPECT_EQ(ended, 2) << "a connection that takes no handed object must end";
        EXPECT_GE(answered, 2 * 64);
        EXPECT_EQ(attacked.failed, 0);
        end(attacker);
    }
    expect_back_to_idle(30s);
}

// Two users (of uids 65534 and 65533) each make the service hold as many
// half-sent blocks as their bound takes, and keep every one alive with a
// step now and then: a third user still connects, calls, and makes the
// largest call there is (100 MiB), since one user holds at most a third of
// the service's bytes.
TEST_F(rpc_hostile_client, two_users_holding_half_sent_blocks_leave_a_third_its_session_and_largest_call)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the attackers as other users";
    {
        peer_process first(ORV_RPC_HOSTILE_CLIENT, {location.id().path, "hold-declared", "65534"},
                           std::chrono::seconds(180));
        peer_process second(ORV_RPC_HOSTILE_CLIENT, {location.id().path, "hold-declared", "65533"},
                            std::chrono::seconds(180));
        for (peer_process* attacker : {&first, &second}) {
            const std::optional<std::string> line = attacker->read_line(std::chrono::seconds(180));
            ASSERT_TRUE(line);
            std::istringstream fields(*line);
            std::string done;
            long held_mib = -1;
            fields >> done >> held_mib;
            ASSERT_EQ(done, "done") << *line;
            // Its whole bound (170 MiB) but what the smallest block does not fill.
            EXPECT_GE(held_mib, 169) << *line;
        }
        EXPECT_TRUE(new_client_served());
        ipc_rpc::client::client_instance client;
        auto connection = ipc_rpc_test::connect_patiently(client, "third-user", location.id(),
                                                          ipc_rpc::impl::function_table_set{}, nullptr, nullptr);
        ASSERT_TRUE(connection) << connection.error().message();
        const std::vector<std::byte> largest(ipc_rpc::impl::max_result_block_size, std::byte{0x11});
        std::vector<std::byte> result;
        EXPECT_EQ((*connection)->call(0, "param_digest", largest, result, 0).value(), 0);
        end(first);
        end(second);
    }
    expect_back_to_idle(30s);
}

// A user fills its bound with half-sent blocks and then sends nothing more:
// the service drops each block once it has gained no byte for 5 s, refuses
// its call with 43 and gives its bytes back, so the user's next 100 MiB call
// is taken again.
TEST_F(rpc_hostile_client, half_sent_blocks_that_stall_are_dropped_and_their_bytes_given_back)
{
    {
        peer_process attacker(ORV_RPC_HOSTILE_CLIENT, {location.id().path, "stall-declared", "65534"},
                              std::chrono::seconds(180));
        const std::optional<std::string> line = attacker.read_line(std::chrono::seconds(180));
        ASSERT_TRUE(line);
        std::istringstream fields(*line);
        std::string done;
        long held_mib = -1;
        int calls = -1;
        int dropped = -1;
        int taken = -1;
        fields >> done >> held_mib >> calls >> dropped >> taken;
        ASSERT_EQ(done, "done") << *line;
        EXPECT_GE(held_mib, 169) << *line;
        EXPECT_EQ(dropped, calls) << *line;
        EXPECT_EQ(taken, 1) << *line;
        well_behaved_client_calls();
        end(attacker);
    }
    expect_back_to_idle(30s);
}

// Users (of uids from 65534 down) each keep their whole share of the
// executors (3 calls, from two connections of 3 calls each) in calls that
// do not end: while all of them hold their threads, another user's calls
// and a new connection are served, and no further call of theirs runs.
void rpc_hostile_client::users_holding_their_executor_shares_leave_another_its_calls(
    const std::vector<std::string>& uids)
{
    {
        ipc_rpc::client::client_instance client;
        auto connection = ipc_rpc_test::connect_patiently(client, "third-user", location.id(),
                                                          ipc_rpc::impl::function_table_set{}, nullptr, nullptr);
        ASSERT_TRUE(connection) << connection.error().message();
        // Each of these is a call of the other user, answered only if it finds a thread.
        const auto gated_now = [&]() -> long {
            std::vector<std::byte> result;
            if ((*connection)->call(0, "gated", {}, result, 0))
                return -1;
            ipc_rpc::rpc_param_reader reader(std::move(result));
            uint32_t gated = 0;
            return ipc_rpc::decode(reader, gated) ? static_cast<long>(gated) : -1;
        };
        const auto attackers = attackers_as("gated-calls", uids, std::chrono::seconds(120));
        for (auto& attacker : attackers)
            ASSERT_EQ(attacker->read_line(std::chrono::seconds(120)), "done");
        const auto all_shares = static_cast<long>(3 * uids.size());
        EXPECT_TRUE(eventually([&] { return gated_now() == all_shares; }, 60s));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(new_client_served());
        std::printf("%zu users hold their executor shares: a new user connected and called in %lld ms\n",
                    uids.size(),
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - start)
                                               .count()));
        std::vector<std::byte> result;
        EXPECT_EQ((*connection)->call(0, "empty", {}, result, 0).value(), 0);
        // Still all of them, and no more: each user runs its share only.
        EXPECT_EQ(gated_now(), all_shares);
        EXPECT_EQ((*connection)->call(0, "open_gate", {}, result, 0).value(), 0);
        EXPECT_TRUE(eventually([&] { return gated_now() == 0; }));
        for (auto& attacker : attackers)
            end(*attacker);
    }
    expect_back_to_idle(30s);
}

TEST_F(rpc_hostile_client, two_users_holding_their_executor_shares_leave_a_third_its_calls)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the attackers as other users";
    users_holding_their_executor_shares_leave_another_its_calls({"65534", "65533"});
}

// Eight users: every share they hold together (24 calls) still leaves a
// thread of the pool for a new user's set-up and call.
TEST_F(rpc_hostile_client, eight_users_holding_their_executor_shares_leave_a_new_user_its_calls)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the attackers as other users";
    users_holding_their_executor_shares_leave_another_its_calls(
        {"65534", "65533", "65532", "65531", "65530", "65529", "65528", "65527"});
}

// A user holds its whole share of the executors in calls that do not end and
// then opens 60 connections one after the other, each leaving a call waiting
// for that share and ending at once: what the service keeps of the ended
// connections (their rings, their tables, their objects) goes with them, not when the
// waiting call would have had its turn, so ending connections cannot make the
// service hold more than the connections a user may have open.
TEST_F(rpc_hostile_client, connections_that_end_while_their_calls_wait_for_the_share_go_at_once)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the attacker as another user";
    {
        ipc_rpc::client::client_instance client;
        auto connection = ipc_rpc_test::connect_patiently(client, "third-user", location.id(),
                                                          ipc_rpc::impl::function_table_set{}, nullptr, nullptr);
        ASSERT_TRUE(connection) << connection.error().message();
        const std::size_t rings_before = location.mapped_objects(service->pid()).size();
        peer_process attacker(ORV_RPC_HOSTILE_CLIENT, {location.id().path, "gated-churn", "65534"},
                              std::chrono::seconds(120));
        ASSERT_EQ(attacker.read_line(std::chrono::seconds(120)), "done 60");
        // The holding connection's two rings stay; the 60 ended ones go.
        EXPECT_TRUE(eventually([&] { return location.mapped_objects(service->pid()).size() <= rings_before + 2; }))
            << location.mapped_objects(service->pid()).size() << " ring objects mapped, " << rings_before
            << " before the attack";
        std::vector<std::byte> result;
        EXPECT_EQ((*connection)->call(0, "open_gate", {}, result, 0).value(), 0);
        end(attacker);
    }
    expect_back_to_idle(30s);
}

// A client sends packet after packet that the service refuses, each refusal
// a reply without block (charged to no user), and takes one reply packet a
// second, enough to keep its connection: the replies waiting for it are
// bounded in number (1024), so the service ends the connection instead of
// keeping thousands of them, and others are served meanwhile.
TEST_F(rpc_hostile_client, a_client_taking_few_of_its_refusals_has_its_connection_ended)
{
    {
        peer_process attacker(ORV_RPC_HOSTILE_CLIENT, {location.id().path, "unread-refusals", "65534"},
                              std::chrono::seconds(60));
        EXPECT_EQ(attacker.read_line(std::chrono::seconds(60)), "done 1");
        EXPECT_TRUE(new_client_served());
        end(attacker);
    }
    expect_back_to_idle();
}

// A service that keeps 8 MiB of half-received blocks per connection and
// 16 MiB per user (sending the default bounds' bytes would take long).
class rpc_hostile_client_small_budget : public rpc_hostile_client {
protected:
    std::string server_mode() const override { return "small-budget-server"; }
};

// One user's connections make the service hold half-received parameter
// blocks: the service holds no more than the user's bound (2 of 4 MiB on
// each of two connections; the third connection's calls are refused although
// it is within its own bound), other users are still served, and once the
// attacker is gone the memory goes back to the system.
TEST_F(rpc_hostile_client_small_budget, bytes_held_for_one_user_are_bounded_and_given_back)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the attacker as another user";
    {
        peer_process attacker(ORV_RPC_HOSTILE_CLIENT, {location.id().path, "hold-memory"}, std::chrono::seconds(180));
        const std::optional<std::string> line = attacker.read_line(std::chrono::seconds(180));
        ASSERT_TRUE(line);
        std::istringstream fields(*line);
        std::string done;
        int held = -1;
        int refused = -1;
        fields >> done >> held >> refused;
        ASSERT_EQ(done, "done") << *line;
        EXPECT_EQ(held, 4);
        EXPECT_EQ(refused, 2);
        const long attacked_kib = ipc_rpc_test::resident_kib(service->pid());
        std::printf("resident: %ld KiB idle, %ld KiB while one user holds its bound\n", idle_resident_kib,
                    attacked_kib);
        if (real_allocator) {
            EXPECT_LT(attacked_kib, idle_resident_kib + (16 + 8) * 1024);
        }
        well_behaved_client_calls();
        end(attacker);
    }
    expect_back_to_idle();
    if (!real_allocator)
        return;
    EXPECT_TRUE(eventually([&] { return ipc_rpc_test::resident_kib(service->pid()) <= idle_resident_kib * 11 / 10; }))
        << ipc_rpc_test::resident_kib(service->pid()) << " KiB resident, " << idle_resident_kib << " KiB when idle";
    std::printf("resident after the attacker left: %ld KiB\n", ipc_rpc_test::resident_kib(service->pid()));

}

} // namespace

namespace {

class rpc_hostile_client_at_1024 : public rpc_hostile_client {
protected:
    std::string server_mode() const override { return "server-1024"; }

    /// What a client of `uid` that connects and makes one call says:
    /// "done served" or "done refused".
    std::string newcomer_of(const char* uid)
    {
        peer_process newcomer(ORV_RPC_HOSTILE_CLIENT, {location.id().path, "newcomer", uid}, std::chrono::seconds(60));
        const std::string line = newcomer.read_line(std::chrono::seconds(60)).value_or("");
        end(newcomer);
        return line;
    }

    /// Two users' attackers (uids 65534 and 65533, started together), the
    /// line each said once its attack was made (empty when none came), and
    /// the most descriptors the service held meanwhile.
    struct two_user_attack {
        std::vector<std::unique_ptr<peer_process>> attackers;
        std::vector<std::string> lines;
        std::size_t most = 0;

        void note_descriptors(const peer_process& service)
        {
            most = std::max(most, ipc_rpc_test::open_descriptor_count(service.pid()));
        }
        void end_all()
        {
            for (auto& attacker : attackers)
                end(*attacker);
        }
    };
    two_user_attack attack_as_two_users(const char* attack, std::chrono::seconds limit)
    {
        two_user_attack made;
        for (const char* uid : {"65534", "65533"})
            made.attackers.push_back(std::make_unique<peer_process>(
                ORV_RPC_HOSTILE_CLIENT, std::vector<std::string>{location.id().path, attack, uid}, limit));
        for (auto& attacker : made.attackers) {
            made.lines.push_back(attacker->read_line(limit).value_or(""));
            made.note_descriptors(*service);
        }
        return made;
    }
};


} // namespace

namespace {

// A user that opens every connection it may hold at once (64, all beyond the
// first 16 waiting for their set-up turns, the last for 1.92 s) gets each of
// them: a client waits for its turn, it is not turned away.
TEST_F(rpc_hostile_client, a_user_opening_all_its_connections_at_once_gets_each)
{
    const ipc_rpc::resource_limits limits;
    const auto executor = ipc_rpc::make_executor_thread_pool("all-exec-", 2);
    std::vector<ipc_rpc::client::client_instance> clients(limits.max_connections_per_uid);
    std::vector<std::future<ipc_rpc::client::client_instance::connect_result>> connecting;
    for (auto& client : clients)
        connecting.push_back(std::async(std::launch::async, [&] {
            return client.connect("one-of-all", location.id(), ipc_rpc::impl::function_table_set{}, executor,
                                  nullptr);
        }));
    std::size_t served = 0;
    for (auto& each : connecting) {
        auto connection = each.get();
        if (!connection) {
            ADD_FAILURE() << connection.error().message();
            continue;
        }
        std::vector<std::byte> result;
        served += !(*connection)->call(0, "empty", {}, result, 0);
    }
    EXPECT_EQ(served, clients.size());
}

// A service whose users get 4 connections set up at once and then one a
// second, and hold at most 12 connections each (see "paced-server").
class rpc_hostile_client_paced : public rpc_hostile_client {
protected:
    std::string server_mode() const override { return "paced-server"; }
    static constexpr int burst = 4;
    static constexpr int per_uid = 12;
};

// Two users each open 30 connections at once. Beyond each user's burst its
// connections wait for its turns with no ring made for them (each costs the
// service its socket only), beyond its bound they are refused, and another
// user is set up at once meanwhile: its turns are its own. Every connection
// the service admitted is set up in its turn, none is dropped for waiting.
TEST_F(rpc_hostile_client_paced, connections_beyond_a_users_turns_wait_without_rings_and_others_are_set_up)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the attackers as other users";
    {
        const auto started = std::chrono::steady_clock::now();
        std::vector<std::unique_ptr<peer_process>> attackers;
        for (const char* uid : {"65534", "65533"})
            attackers.push_back(std::make_unique<peer_process>(
                ORV_RPC_HOSTILE_CLIENT, std::vector<std::string>{location.id().path, "waiting-connections", uid},
                std::chrono::seconds(90)));
        for (auto& attacker : attackers)
            ASSERT_EQ(attacker->read_line(std::chrono::seconds(60)), "connected 30");
        // Connections of the attackers that are set up: their rings. Each
        // user has had its burst and one more each second since it began.
        const auto rings = location.mapped_objects(service->pid()).size();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
        const auto most_set_up = static_cast<std::size_t>(2 * (burst + 1 + seconds.count()));
        EXPECT_LE(rings, 2 * most_set_up) << rings << " ring objects after " << seconds.count() << " s";
        // Waiting or set up, each admitted connection costs one descriptor.
        EXPECT_LE(ipc_rpc_test::open_descriptor_count(service->pid()), idle_descriptors + 2 * per_uid + 2);
        EXPECT_TRUE(new_client_served());
        for (auto& attacker : attackers) {
            const std::optional<std::string> line = attacker->read_line(std::chrono::seconds(60));
            ASSERT_TRUE(line);
            EXPECT_EQ(*line, "done " + std::to_string(per_uid) + " " + std::to_string(30 - per_uid));
        }
        for (auto& attacker : attackers)
            end(*attacker);
    }
    expect_back_to_idle();
}

} // namespace

namespace {

// Four users (uids 65534 to 65531) at a descriptor limit of 1024 each hold
// as many connections as one user may (32): together the service's bound of
// connections (128). Root and a fifth user still get a session, while an
// attacking user's next client is refused.
TEST_F(rpc_hostile_client_at_1024, four_users_holding_every_connection_leave_root_and_a_new_user_a_session)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the attackers as other users";
    {
        const auto attackers = attackers_as("hold-connections", {"65534", "65533", "65532", "65531"});
        for (auto& attacker : attackers)
            ASSERT_EQ(attacker->read_line(std::chrono::seconds(60)), "done 32");
        EXPECT_TRUE(new_client_served()) << "root refused";
        EXPECT_EQ(newcomer_of("65530"), "done served");
        EXPECT_EQ(newcomer_of("65534"), "done refused");
        for (auto& attacker : attackers)
            end(*attacker);
    }
    expect_back_to_idle(30s);
}

// Four users (uids 65534 to 65531) at a descriptor limit of 1024 hold every
// connection they may (32 each: the service's bound of 128 together), and
// 128 further users one each, what users who held nothing may still open:
// twice the bound in all. Root still gets its session and calls; a further
// new user is refused until some go (what other users hold never refuses
// root, whatever the number of uids).
TEST_F(rpc_hostile_client_at_1024, root_is_served_however_many_users_hold_connections)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the attackers as other users";
    {
        const auto attackers = attackers_as("hold-connections", {"65534", "65533", "65532", "65531"});
        for (auto& attacker : attackers)
            ASSERT_EQ(attacker->read_line(std::chrono::seconds(60)), "done 32");
        peer_process many(ORV_RPC_HOSTILE_CLIENT, {location.id().path, "one-each", "60127"},
                          std::chrono::seconds(120));
        ASSERT_EQ(many.read_line(std::chrono::seconds(120)), "done 128");
        for (int attempt = 0; attempt < 10; ++attempt)
            EXPECT_TRUE(new_client_connects_and_calls()) << "root refused, attempt " << attempt;
        const std::string newcomer = newcomer_of("59000");
        std::printf("with 4 x 32 + 128 x 1 connections held, a new user: %s\n", newcomer.c_str());
        EXPECT_EQ(newcomer, "done refused");
        end(many);
        for (auto& attacker : attackers)
            end(*attacker);
    }
    expect_back_to_idle(30s);
}

} // namespace

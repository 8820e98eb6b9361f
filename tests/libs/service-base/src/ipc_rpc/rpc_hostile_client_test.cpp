// The service against clients that attack it, each in a process of its own:
// whatever a client does with what it was handed or sends, the service stays
// up, a well-behaved client still connects and calls while the attacker is
// connected, and once the attacker is gone the service holds no more
// descriptors and no more shared memory than before.
#include "ipc_rpc/client/client_instance.h"
#include "ipc_rpc/impl/function_table.h"

#include "support/ipc_rpc/peer_process.h"
#include "support/ipc_rpc/temp_service_location.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using ipc_rpc_test::peer_process;

constexpr unsigned test_alarm_seconds = 240;

/// Resident memory of a process in KiB.
long resident_kib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6));
    return -1;
}

template <class Done>
bool eventually(Done done)
{
    for (int i = 0; i < 1000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

class rpc_hostile_client : public ::testing::Test {
protected:
    void SetUp() override
    {
        alarm(test_alarm_seconds);
        // Attackers of another user must reach the socket.
        ASSERT_EQ(::chmod(location.folder().c_str(), 0755), 0);
        service = std::make_unique<peer_process>(ORV_RPC_ENDPOINT_PEER,
                                                 std::vector<std::string>{"server", location.id().path, location.id().name},
                                                 std::chrono::seconds(test_alarm_seconds));
        ASSERT_EQ(service->read_line(), "ready");
        // One well-behaved client first, so that the idle values include
        // what the first connection leaves behind (thread names, pools).
        well_behaved_client_calls();
        ASSERT_TRUE(eventually([&] { return location.mapped_objects(service->pid()).empty(); }));
        idle_descriptors = ipc_rpc_test::open_descriptor_count(service->pid());
        idle_resident_kib = resident_kib(service->pid());
    }
    void TearDown() override { alarm(0); }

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
        EXPECT_LT(resident_kib(service->pid()), idle_resident_kib + 64 * 1024);
    }
    well_behaved_client_calls();
}

} // namespace

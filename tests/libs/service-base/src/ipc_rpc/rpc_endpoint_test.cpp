// Server and client endpoints in one process, over a real control socket and
// real shared memory: start-up and its failures, the socket file, connect
// results, calls both ways, notifications, thread names, and what each side
// does when the other goes.
#include "ipc_rpc/client/client_instance.h"
#include "ipc_rpc/rpc_codec.h"
#include "ipc_rpc/rpc_error_category.h"
#include "ipc_rpc/server/service.h"

#include "support/ipc_rpc/endpoint_test_functions.h"
#include "support/ipc_rpc/patient_connect.h"
#include "support/ipc_rpc/temp_service_location.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using ipc_rpc::rpc_connection_client;
using ipc_rpc::client::client_instance;

// The tests share the `rpc_endpoint` fixture: its SetUp fills the registrar that `start_server`
// hands to the service, `connect` links a client to the same location, and `call` runs a named
// function over that link. What the service's functions observe comes back through `hooks`, which
// `service_side_of` uses to get the connection object for calls in the other direction. Functions
// a client offers are added to `client_registrar` before `connect`, which passes on its tables.
// Effects on other threads are waited for up to this bound, so a passing test normally ends much
// sooner.
constexpr auto bounded_wait = 10s;

// Codes compare equal only if value and category both match, so the same errno under another
// category would fail the expectations built with this.
std::error_code system_error(int value)
{
    return {value, std::system_category()};
}

// A joined thread can still stand in /proc/self/task for a moment after the
// join returns (the kernel reaps it after waking the joiner), so absence is
// checked with `eventually`.
std::set<std::string> thread_names()
{
    std::set<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        // A thread may end between the listing and this read. The name then stays empty, which
        // does no harm to lookups of real names.
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.insert(name);
    }
    return names;
}

/// Polls `done` for at most the bounded wait.
bool eventually(const std::function<bool()>& done)
{
    const auto limit = std::chrono::steady_clock::now() + bounded_wait;
    // The condition is tested before the clock, so one that already holds returns without a sleep,
    // and it is tested at least once.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= limit)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

/// Leaves a socket file behind as a service that was killed would.
void make_stale_socket_file(const std::string& path)
{
    // Closing a bound Unix socket does not remove its file. As nobody ever listens on it, a later
    // connect to the path is refused. A failed socket call needs no check of its own, since bind
    // then fails too.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy leaves the last byte alone, and the zeroed struct supplies the terminator.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

/// A pool that counts what is posted to it.
class counting_executor final : public ipc_rpc::executor_thread_pool_interface {
public:
    // Counts before handing on, so a task is already included by the time it runs. The count goes
    // up whatever the pool returns.
    bool post(std::function<void()> task) override
    {
        ++posted;
        return pool_->post(std::move(task));
    }
    // Atomic because posting may happen on a different thread from the one that reads the count.
    std::atomic<int> posted{0};

private:
    std::shared_ptr<ipc_rpc::executor_thread_pool_interface> pool_ = ipc_rpc::make_executor_thread_pool("", 1);
};

class rpc_endpoint : public ::testing::Test {
protected:
    void SetUp() override { ipc_rpc_test::register_endpoint_test_functions(registrar, hooks); }

    void start_server()
    {
        server = std::make_unique<ipc_rpc::server::service>();
        ASSERT_EQ(server->start(location.id(), registrar), std::error_code());
    }

    // Returns null after recording a failure, so callers assert on the pointer before using it.
    // Without an executor the client runs the service's calls on a pool of its own.
    std::shared_ptr<rpc_connection_client> connect(client_instance& client, std::string_view client_id = "test client",
                                                   client_instance::notification_callback on_notification = nullptr,
                                                   std::shared_ptr<ipc_rpc::executor_thread_pool_interface> executor = nullptr)
    {
        auto connected = ipc_rpc_test::connect_patiently(client, client_id, location.id(), client_registrar.tables(),
                                                         executor, on_notification);
        // The streamed message is evaluated only when the expectation fails, so `error()` is not
        // touched on a good result.
        EXPECT_TRUE(connected) << connected.error().message();
        return connected ? *connected : nullptr;
    }

    // Keeps only the number of the error code and drops its category: 0 is success, 42 a closed
    // connection.
    static int call(rpc_connection_client& connection, std::string_view name, std::vector<std::byte>& result,
                    std::span<const std::byte> params = {})
    {
        return connection.call(0, name, params, result, 0).value();
    }

    /// The service's side of `connection`, remembered by a call on it.
    std::shared_ptr<rpc_connection_client> service_side_of(rpc_connection_client& connection)
    {
        std::vector<std::byte> result;
        EXPECT_EQ(call(connection, "remember_connection", result), 0);
        std::shared_ptr<rpc_connection_client> remembered;
        // The predicate keeps the locked pointer, so the object it found cannot expire before the
        // return. On a timeout the pointer stays null, which is why the result of the wait itself
        // is not needed.
        hooks.wait_for(bounded_wait, [&] { return (remembered = hooks.last_connection.lock()) != nullptr; });
        return remembered;
    }

    // Members are destroyed in reverse order: the server goes first, while the registrars, the
    // hooks its functions were registered with and the location still exist. Keep `server` last.
    ipc_rpc_test::temp_service_location location;
    ipc_rpc_test::endpoint_test_hooks hooks;
    ipc_rpc::rpc_function_registrar registrar;
    ipc_rpc::rpc_function_registrar client_registrar;
    std::unique_ptr<ipc_rpc::server::service> server;
};

TEST_F(rpc_endpoint, start_fails_with_the_socket_error_and_leaves_no_acceptor)
{
    struct row {
        const char* name;
        std::string path;
        std::error_code expected;
    };
    // Linux gives a Unix socket path 108 bytes with its terminator, so 120 letters are too long
    // whatever the length of the folder.
    const row rows[] = {
        {"missing folder", location.folder() + "/missing/service.socket", system_error(ENOENT)},
        {"path too long", location.folder() + "/" + std::string(120, 'p'), system_error(ENAMETOOLONG)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ipc_rpc::server::service failing;
        EXPECT_EQ(failing.start({r.path, location.id().name}, registrar), r.expected);
        // `failing` is still alive here, so a missing acceptor is the work of the failed start and
        // not of the destructor.
        EXPECT_TRUE(eventually([] { return !thread_names().contains("srv-acceptor"); }));
    }
}

TEST_F(rpc_endpoint, a_stale_socket_file_is_replaced_and_removed_at_shutdown)
{
    // Binding to a path that exists fails with EADDRINUSE, so the start can succeed only if the
    // old file is taken away first.
    make_stale_socket_file(location.id().path);
    start_server();
    struct stat info {};
    ASSERT_EQ(::stat(location.id().path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // The process umask normally takes bits off a newly bound socket, for example 022 leaves 0755.
    // All nine bits are expected here, as connecting needs write permission on the file.
    EXPECT_EQ(info.st_mode & 0777, 0777u);

    client_instance client;
    // Reaching the service through this path shows that the file is the new socket and not the one
    // left behind.
    EXPECT_NE(connect(client), nullptr);
    server.reset();
    EXPECT_FALSE(std::filesystem::exists(location.id().path));
}

TEST_F(rpc_endpoint, connect_without_a_listening_service_returns_the_socket_error)
{
    make_stale_socket_file(location.folder() + "/nobody.socket");
    struct row {
        const char* name;
        std::string path;
        std::error_code expected;
    };
    const row rows[] = {
        {"no socket file", location.id().path, system_error(ENOENT)},
        {"nobody listens", location.folder() + "/nobody.socket", system_error(ECONNREFUSED)},
        {"path too long", location.folder() + "/" + std::string(120, 'p'), system_error(ENAMETOOLONG)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        client_instance client;
        // Called directly because the fixture's `connect` records a failure when no link comes
        // about, and here that is the expected outcome.
        auto connected = client.connect("test client", {r.path, location.id().name}, client_registrar.tables(),
                                        nullptr, nullptr);
        ASSERT_FALSE(connected);
        EXPECT_EQ(connected.error(), r.expected);
        EXPECT_TRUE(eventually([] { return !thread_names().contains("clt-ipccon"); }));
    }
}

TEST_F(rpc_endpoint, calls_run_under_the_announced_client_id)
{
    start_server();
    struct row {
        std::string client_id;
        std::string seen;
    };
    // The id is the client's choice: it arrives escaped and next to the
    // kernel's pid and uid of the client, so it can neither forge a log line
    // nor pass for another client.
    const std::string kernel = " (pid=" + std::to_string(::getpid()) + ", uid=" + std::to_string(::getuid()) + ")";
    // The id is cut to 128 characters before the kernel's part is added, so a long id cannot push
    // that part out. A backslash is escaped as well, so a client cannot send text that looks like
    // an escape: the last id is `a`, byte 0x7f, a backslash and `b`, and only the middle two
    // change.
    const row rows[] = {
        {"camera tool [pid=42]", "camera tool [pid=42]" + kernel},
        {std::string(200, 'c'), std::string(128, 'c') + kernel},
        {"tool\nClient 'root' connected", "tool\\x0aClient \\x27root\\x27 connected" + kernel},
        {"a\x7f\\b", "a\\x7f\\x5cb" + kernel},
    };
    for (const row& r : rows) {
        client_instance client;
        auto connection = connect(client, r.client_id);
        ASSERT_NE(connection, nullptr);
        std::vector<std::byte> result;
        ASSERT_EQ(call(*connection, "caller_id", result), 0);
        ipc_rpc::rpc_param_reader reader(std::move(result));
        std::string seen;
        ASSERT_TRUE(ipc_rpc::decode(reader, seen));
        EXPECT_EQ(seen, r.seen);
    }
}

TEST_F(rpc_endpoint, a_connection_runs_on_the_named_threads)
{
    start_server();
    client_instance client;
    auto connection = connect(client);
    ASSERT_NE(connection, nullptr);
    std::vector<std::byte> result;
    // An answered call shows that the link works in full before its threads are looked for.
    ASSERT_EQ(call(*connection, "empty", result), 0);
    EXPECT_TRUE(result.empty());

    // Each thread names itself once it runs. The client's own pool starts
    // one thread; more come only while the service's calls wait for one.
    for (const char* expected :
         {"srv-acceptor", "srv-ipc-recv", "srv-exec-0", "srv-exec-3", "clt-ipccon", "clt-ipc-recv", "clt-exec-0"})
        EXPECT_TRUE(eventually([&] { return thread_names().contains(expected); })) << expected;
}

// The general hand-over path: a call hands the client an object of the
// service, the client takes it by the token from the result and maps it.
TEST_F(rpc_endpoint, an_object_handed_over_in_a_call_is_taken_by_its_token)
{
    start_server();
    client_instance client;
    auto connection = connect(client);
    ASSERT_NE(connection, nullptr);
    std::vector<uint64_t> tokens;
    for (int i = 0; i < 2; ++i) {
        std::vector<std::byte> result;
        ASSERT_EQ(call(*connection, "hand_block", result), 0);
        ipc_rpc::rpc_param_reader reader(std::move(result));
        uint64_t token = 0;
        ASSERT_TRUE(ipc_rpc::decode(reader, token));
        tokens.push_back(token);
    }
    EXPECT_NE(tokens[0], tokens[1]);
    // Taken in the other order; each token once.
    auto second = connection->take_handed_object(tokens[1]);
    ASSERT_TRUE(second) << second.error().message();
    auto first = connection->take_handed_object(tokens[0]);
    ASSERT_TRUE(first) << first.error().message();
    // A token that was already taken ends in a timeout, not in a second handle to the same object.
    EXPECT_EQ(connection->take_handed_object(tokens[0]).error(), std::make_error_code(std::errc::timed_out));

    auto region = gds_helper::shared_memory_region::adopt(std::move(*first), 4096);
    ASSERT_TRUE(region) << region.error().message();
    EXPECT_EQ(gds_helper::shared_memory_region::span(*region)[0], std::byte{2});
    // A write through the client's mapping shows up in the service's region, so both see the same
    // memory and not a copy.
    gds_helper::shared_memory_region::span(*region)[1] = std::byte{0x77};
    EXPECT_EQ(gds_helper::shared_memory_region::span(hooks.region)[1], std::byte{0x77});
    // The service's own connection objects take nothing.
    auto service_side = service_side_of(*connection);
    ASSERT_NE(service_side, nullptr);
    EXPECT_EQ(service_side->take_handed_object(1).error(), std::make_error_code(std::errc::operation_not_supported));
    // The mirror case: the client's side can take objects but not hand them over.
    EXPECT_EQ(connection->hand_over_object(0).error(), std::make_error_code(std::errc::operation_not_supported));
}

TEST_F(rpc_endpoint, notifications_reach_the_clients_callback)
{
    start_server();
    // The callback refers to these three, so they are declared before the client and outlive it.
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<uint64_t> received;
    client_instance client;
    auto connection = connect(client, "test client", [&](uint64_t id) {
        std::lock_guard lock(mutex);
        received.push_back(id);
        arrived.notify_all();
    });
    ASSERT_NE(connection, nullptr);
    for (uint64_t expected : {0u, 1u}) {
        std::vector<std::byte> result;
        ASSERT_EQ(call(*connection, "notify_me", result), 0);
        ipc_rpc::rpc_param_reader reader(std::move(result));
        // Starts at a value that neither round expects, so an id left unset would be noticed.
        uint64_t id = 99;
        ASSERT_TRUE(ipc_rpc::decode(reader, id));
        EXPECT_EQ(id, expected);
        std::unique_lock lock(mutex);
        // The notification may come before or after the call's reply. Searching the list under the
        // lock finds it either way, even if the wake-up came before the wait.
        EXPECT_TRUE(arrived.wait_for(lock, bounded_wait, [&] {
            return std::find(received.begin(), received.end(), expected) != received.end();
        }));
    }
}

TEST_F(rpc_endpoint, the_service_calls_the_client_on_the_given_executor)
{
    // Has to be registered before `connect`, which is given the tables of this registrar.
    client_registrar.add_function("ping", [](ipc_rpc::rpc_call_context& context) {
        ipc_rpc::encode(context.output, uint32_t{0x5a5a});
        return ipc_rpc::status::success;
    });
    start_server();
    auto executor = std::make_shared<counting_executor>();
    client_instance client;
    auto connection = connect(client, "test client", nullptr, executor);
    ASSERT_NE(connection, nullptr);
    std::vector<std::byte> result;
    auto to_client = service_side_of(*connection);
    ASSERT_NE(to_client, nullptr);

    ASSERT_EQ(call(*to_client, "ping", result), 0);
    ipc_rpc::rpc_param_reader reader(std::move(result));
    uint32_t answer = 0;
    ASSERT_TRUE(ipc_rpc::decode(reader, answer));
    EXPECT_EQ(answer, 0x5a5au);
    // Only `ping` runs on the client. The call that remembers the connection runs in the service
    // and so does not count here.
    EXPECT_EQ(executor->posted.load(), 1);
}

// The client's own pool starts with one thread and adds threads while the
// service's calls wait: two calls that each wait for the other both run (on
// a pool that stayed at one thread the first would hold it, and both would
// end refused at the wait's bound).
TEST_F(rpc_endpoint, the_service_calls_to_a_client_with_its_own_pool_run_side_by_side)
{
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;
    client_registrar.add_function("meet", [&](ipc_rpc::rpc_call_context&) {
        // The first call raises the count to 1 and waits, which frees the lock. The second raises
        // it to 2, wakes the first and passes its own check at once.
        std::unique_lock lock(mutex);
        ++arrived;
        changed.notify_all();
        return changed.wait_for(lock, bounded_wait, [&] { return arrived >= 2; }) ? ipc_rpc::status::success
                                                                                  : ipc_rpc::status::resource_exhausted;
    });
    start_server();
    client_instance client;
    auto connection = connect(client);
    ASSERT_NE(connection, nullptr);
    auto to_client = service_side_of(*connection);
    ASSERT_NE(to_client, nullptr);

    // A call blocks until its reply, so the first needs a thread of its own for the two to
    // overlap.
    auto first = std::async(std::launch::async, [&] {
        std::vector<std::byte> ignored;
        return call(*to_client, "meet", ignored);
    });
    std::vector<std::byte> ignored;
    EXPECT_EQ(call(*to_client, "meet", ignored), 0);
    EXPECT_EQ(first.get(), 0);
}

TEST_F(rpc_endpoint, a_client_that_goes_releases_its_connection_and_objects_in_the_service)
{
    start_server();
    // Weak, so that the test itself does not keep the service's connection object alive.
    std::weak_ptr<rpc_connection_client> service_side;
    {
        client_instance client;
        auto connection = connect(client);
        ASSERT_NE(connection, nullptr);
        std::vector<std::byte> result;
        ASSERT_EQ(call(*connection, "make_object", result), 0);
        // The strong pointer returned here is a temporary and is gone at the end of the statement.
        service_side = service_side_of(*connection);
        EXPECT_TRUE(hooks.wait_for(0ms, [&] { return hooks.live_objects == 1; }));
    }
    // The service learns of the client's end on its own threads, so the release has to be waited
    // for.
    EXPECT_TRUE(hooks.wait_for(bounded_wait, [&] { return hooks.live_objects == 0 && service_side.expired(); }));
    // Both ends have unmapped the connection's memory.
    EXPECT_TRUE(eventually([&] { return location.mapped_objects().empty(); }));
}

TEST_F(rpc_endpoint, after_the_service_has_gone_every_call_returns_42)
{
    start_server();
    client_instance client;
    auto connection = connect(client);
    ASSERT_NE(connection, nullptr);
    // Only the service goes; the client and its connection object stay, and calls on them must
    // return instead of hanging.
    server.reset();
    std::vector<std::byte> result;
    EXPECT_EQ(call(*connection, "empty", result), 42);
    EXPECT_EQ(connection->close_handle(2, 0).value(), 42);
    // A new connect finds no service.
    client_instance late;
    EXPECT_FALSE(late.connect("late", location.id(), client_registrar.tables(), nullptr, nullptr));
}

TEST_F(rpc_endpoint, a_second_connect_ends_the_first_link)
{
    start_server();
    client_instance client;
    auto first = connect(client);
    auto second = connect(client);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    std::vector<std::byte> result;
    // The pointer held by the test keeps the first object usable, but its link is closed, while
    // the second works normally.
    EXPECT_EQ(call(*first, "empty", result), 42);
    EXPECT_EQ(call(*second, "empty", result), 0);
}

} // namespace

// Calls across two processes over a connection's two shared-memory channels:
// the test process is the producer's end, a forked child plays the service
// with a set of functions. Every wait is bounded (alarm() in both processes,
// timed waits in the parent), so a fault fails instead of hanging.
#include "ipc_rpc/impl/client_connection_entry.h"
#include "ipc_rpc/impl/client_ipc_instance.h"
#include "ipc_rpc/impl/client_rpc_connection_client.h"
#include "ipc_rpc/impl/rpc_connection_client_server.h"

#include "ipc_rpc/object_registration.h"
#include "ipc_rpc/rpc_call_context.h"
#include "ipc_rpc/rpc_error_category.h"
#include "ipc_logging.h"
#include "rpc_test_packets.h"

#include <gtest/gtest.h>

#include <cstring>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace {

using namespace rpc_test;
using namespace ipc_rpc::impl;
using ipc_rpc::rpc_call_context;
using ipc_rpc::status;

// The child's limit is the shorter one, so a stuck child dies while the parent still waits in
// waitpid. The parent can then report the bad exit status before its own alarm ends the whole test
// program.
constexpr unsigned child_alarm_seconds = 30;
constexpr unsigned parent_alarm_seconds = 60;
// Shorter than both alarms, so a wait that runs out fails as an ordinary test expectation.
constexpr auto wait_limit = std::chrono::seconds(10);

/// What the two processes share besides the connection, for checks that
/// need no timing.
struct shared_state {
    std::atomic<int> entered;    // calls of "block" that have started
    std::atomic<int> hang_up;    // the service is to close its end
    std::atomic<uint32_t> noted; // the value of the last "note"
};

// An empty type is enough: only its class key, under which "ping" is registered, and the lifetime
// of its instances matter here.
struct loopback_object {
    virtual ~loopback_object() = default;
};

// Xor and multiply for each byte, wrapping modulo 2^32. The outcome depends on the order as well
// as the values of the bytes, so a lost, repeated or swapped piece of a block shows up. An empty
// block gives the start value.
uint32_t block_hash(std::span<const std::byte> block)
{
    uint32_t hash = 2166136261u;
    for (std::byte b : block)
        hash = (hash ^ static_cast<uint8_t>(b)) * 16777619u;
    return hash;
}

/// The result "shape" returns for a parameter block: as many bytes as its
/// first uint32 asks, derived from every parameter byte.
bytes shaped_result(std::span<const std::byte> params)
{
    // Stays 0 when the block has fewer than four bytes, which makes the result empty.
    uint32_t size = 0;
    if (params.size() >= 4)
        std::memcpy(&size, params.data(), 4);
    const uint32_t hash = block_hash(params);
    bytes result(size);
    // Byte i mixes byte i % 4 of the hash with the low byte of i. For i = 5 that is bits 8 to 15
    // of the hash xor 5. The index keeps the content from merely repeating every four bytes.
    for (uint32_t i = 0; i < size; ++i)
        result[i] = static_cast<std::byte>(((hash >> (8 * (i % 4))) ^ i) & 0xff);
    return result;
}

// params_size must be at least 4, since the first four bytes are overwritten with the wanted
// result size. shape_params(8, 5000) is an 8-byte block that asks for 5000 bytes back.
bytes shape_params(uint32_t params_size, uint32_t result_size)
{
    bytes params = pattern(params_size, result_size);
    std::memcpy(params.data(), &result_size, 4);
    return params;
}

template <class T>
void append(bytes& out, T value)
{
    // Resized, then copied: g++ 12 at -O1 takes an insert into an empty
    // vector for an overflow (-Wstringop-overflow).
    const std::size_t at = out.size();
    // The value goes in as raw bytes in host order, which the other end can copy straight back
    // because both processes run on the same machine.
    out.resize(at + sizeof value);
    std::memcpy(out.data() + at, &value, sizeof value);
}

// The span owns nothing, so it is to be used only within the handler that received the context.
std::span<const std::byte> all_params(rpc_call_context& context)
{
    std::span<const std::byte> all;
    context.params.read_bytes(context.params.remaining(), all);
    return all;
}

// The handlers run in the child and report through their output, their status or the shared state.
// "block" and "note" hold a reference to shared, so the mapping must outlive the returned tables.
function_table_set service_functions(shared_state& shared)
{
    function_table_set tables;
    tables.add("", "shape", [](rpc_call_context& context) {
        context.output = shaped_result(all_params(context));
        return status::success;
    });
    tables.add("", "huge_result", [](rpc_call_context& context) {
        // One byte more than 100 MiB (0x6400000 = 104857600); the caller expects block_too_large
        // instead of the data.
        context.output.resize(0x6400000 + 1);
        return status::success;
    });
    tables.add("", "fail_after_writing", [](rpc_call_context& context) {
        // Output is written before the failing status so that the test can check that both reach
        // the caller.
        context.output = pattern(10);
        return status::bad_parameter;
    });
    tables.add("", "make_object", [](rpc_call_context& context) {
        // The temporary shared_ptr is gone after this statement, so only the registration can keep
        // the object alive for a later "ping". A failed registration is sent as handle 0.
        auto handle = context.connection->register_object(
            ipc_rpc::make_strong_registration(std::make_shared<loopback_object>()));
        append(context.output, handle.value_or(0));
        return status::success;
    });
    tables.add("", "make_expired_object", [](rpc_call_context& context) {
        // The temporary is the only owner, so the object dies at the end of this statement while
        // its handle stays registered. Calling through that handle must then give object_expired.
        auto handle = context.connection->register_object(
            ipc_rpc::make_weak_registration(std::make_shared<loopback_object>()));
        append(context.output, handle.value_or(0));
        return status::success;
    });
    tables.add(ipc_rpc::class_key<loopback_object>(), "ping", [](rpc_call_context&) { return status::success; });
    tables.add("", "block", [&shared](rpc_call_context& context) {
        // Counted before the wait, so the parent knows the call is in progress. The loop has its
        // own bound of 10000 rounds of at least 1 ms, roughly ten seconds, should the channel
        // never close.
        ++shared.entered;
        // Until the connection is closed: signalling an id above 511 sets
        // nothing and fails only on a closed channel.
        for (int i = 0; i < 10000 && context.connection->signal_notification(512); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return status::success;
    });
    tables.add("", "note", [&shared](rpc_call_context& context) {
        uint32_t value = 0;
        context.params.read_u32(value);
        shared.noted = value;
        return status::success;
    });
    tables.add("", "signal", [](rpc_call_context& context) {
        uint64_t id = 0;
        // Takes eight bytes per round and ends when no whole id is left, so ids are signalled in
        // the order they were sent.
        while (context.params.read_u64(id))
            context.connection->signal_notification(id);
        return status::success;
    });
    tables.add("", "notification_ids", [](rpc_call_context& context) {
        // The output is five uint64 values: three fresh ids, the id handed out after 1 is freed,
        // and the count of further allocations until one is refused. A failed allocation among the
        // first four appears as 999, which lies outside the valid ids.
        auto& connection = *context.connection;
        for (int i = 0; i < 3; ++i)
            append(context.output, connection.alloc_notification_id().value_or(999));
        connection.free_notification_id(1);
        append(context.output, connection.alloc_notification_id().value_or(999));
        uint64_t more = 0;
        while (connection.alloc_notification_id())
            ++more;
        append(context.output, more);
        return status::success;
    });
    return tables;
}

/// The service's end in the child: serves until the producer closes the
/// connection, or closes it itself when told to hang up.
[[noreturn]] void serve(int to_client_fd, int to_service_fd, shared_state& shared)
{
    // A forked child does not inherit a pending alarm, so it has to set its own.
    alarm(child_alarm_seconds);
    int result = 0;
    try {
        auto logging = set_up_ipc_logging(gds_helper::log::level::off);
        auto pool = ipc_rpc::make_executor_thread_pool("srv-exec-", 4);
        // These descriptors are the child's own copies from the fork, so closing them here leaves
        // the parent's open.
        auto entry = std::make_shared<client_connection_entry>(
            "loopback-client", pool, shared_memory_impl::open(ipc_rpc::impl_linux::unique_fd(to_client_fd)),
            shared_memory_impl::open(ipc_rpc::impl_linux::unique_fd(to_service_fd)), service_functions(shared));
        auto connection = std::make_shared<rpc_connection_client_server>(entry);
        // Has to come before start, because handlers reach the connection through their context as
        // soon as calls are served.
        entry->set_connection(connection);
        entry->start("srv-ipc-recv", nullptr);
        while (!entry->incoming().is_closed() && shared.hang_up.load() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        entry->close();
    } catch (...) {
        // An exception must not leave this function: the stack below holds the test framework's
        // frames copied from the parent. The code 3 makes the parent's exit check fail instead.
        result = 3;
    }
    // _exit skips the destructors and exit handlers copied from the parent, which would otherwise
    // run a second time in the child.
    _exit(result);
}

class rpc_loopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        alarm(parent_alarm_seconds);
        // Mapped as shared and before the fork, so both processes see the same atomics. An
        // ordinary allocation would become a private copy in the child.
        void* memory = mmap(nullptr, sizeof(shared_state), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(memory, MAP_FAILED);
        shared = new (memory) shared_state{};
        auto to_client = shared_memory_impl::create_send("orv_loopback");
        auto to_service = shared_memory_impl::create_recv("orv_loopback");
        // No thread of this process runs yet: the child starts clean.
        child = fork();
        // serve never returns, so everything below runs in the parent only.
        if (child == 0)
            serve(to_client->descriptor(), to_service->descriptor(), *shared);
        ASSERT_GT(child, 0);
        pool = ipc_rpc::make_executor_thread_pool("clt-exec-", 4);
        // The two channels are passed in the opposite order to the child's entry, as this is the
        // other end of the same pair.
        instance = std::make_shared<client_ipc_instance>("loopback-client", pool, to_service, to_client,
                                                         function_table_set{});
        connection = std::make_shared<client_rpc_connection_client>(instance);
        instance->set_connection(connection);
        // The callback runs outside the test's own thread, hence the lock around notified, which
        // the tests read under the same mutex.
        instance->start("clt-ipc-recv", [this](uint64_t id) {
            std::lock_guard lock(mutex);
            notified.push_back(id);
            woken.notify_all();
        });
    }
    // Also runs when an assertion ended SetUp early, so each step first checks that its resource
    // was created. Closing must precede waitpid, or the child would go on serving until its alarm.
    void TearDown() override
    {
        if (instance)
            instance->close(); // the child sees its incoming channel close and ends
        if (child > 0) {
            int wait_status = 0;
            while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
            }
            // A child killed by its alarm has not exited normally, and one that caught an
            // exception returns 3; both fail here.
            EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) << "child status " << wait_status;
        }
        if (shared)
            munmap(shared, sizeof(shared_state));
        // Cancels the pending alarm so that it cannot strike a later test.
        alarm(0);
    }

    std::error_code call(std::string_view name, std::span<const std::byte> params, bytes& result,
                         ipc_rpc::object_handle handle = 0, ipc_rpc::rpc_flags flags = 0)
    {
        return connection->call(handle, name, params, result, flags);
    }
    // Runs a service function that answers with an eight-byte handle. Returns 0 when the answer
    // has another size, and the service also sends 0 when registration failed.
    ipc_rpc::object_handle make(std::string_view function)
    {
        bytes result;
        EXPECT_FALSE(call(function, {}, result));
        uint64_t handle = 0;
        if (result.size() == 8)
            std::memcpy(&handle, result.data(), 8);
        return handle;
    }
    // Polls because the shared state is changed by another process, which cannot notify this one's
    // condition variable. The condition is tested before the deadline, so one that already holds
    // succeeds at once.
    template <class Predicate>
    bool wait_until(Predicate done)
    {
        const auto deadline = std::chrono::steady_clock::now() + wait_limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Declared first and therefore destroyed last, after the pool, instance and connection.
    std::shared_ptr<gds_helper::log::log_control> logging = set_up_ipc_logging(gds_helper::log::level::off);
    shared_state* shared = nullptr;
    pid_t child = -1;
    std::shared_ptr<ipc_rpc::executor_thread_pool_interface> pool;
    std::shared_ptr<client_ipc_instance> instance;
    std::shared_ptr<ipc_rpc::rpc_connection_client> connection;
    std::mutex mutex;
    std::condition_variable woken;
    std::vector<uint64_t> notified;
};

std::error_code rpc_code(status value)
{
    return ipc_rpc::make_error_code(value);
}

TEST_F(rpc_loopback, parameter_and_result_blocks_arrive_whole_at_the_slot_boundaries)
{
    struct row {
        uint32_t params;
        uint32_t result;
    };
    // The sizes sit one below, at and one above 4000 parameter bytes and 4072 result bytes. The
    // longer ones go a byte past a further step: 8073 = 4000 + 4072 + 1 and 8145 = 2 * 4072 + 1.
    const row rows[] = {{4, 0},        {3999, 1},     {4000, 4},     {4001, 4},     {4, 4071},
                        {4, 4072},     {4, 4073},     {4000, 4072},  {4001, 4073},  {8073, 8145},
                        {100000, 4},   {4, 100000},   {300000, 300000}};
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.params << " parameter bytes, " << r.result << " result bytes");
        const bytes params = shape_params(r.params, r.result);
        // Starts with old content, so the row with an empty result shows that a call replaces the
        // buffer rather than adding to it.
        bytes result = pattern(3);
        EXPECT_FALSE(call("shape", params, result));
        EXPECT_EQ(result.size(), r.result);
        // The expected bytes are computed here from the parameters that were sent. As the hash
        // covers all of them, damage in either direction breaks the comparison.
        EXPECT_TRUE(result == shaped_result(params));
    }
}

TEST_F(rpc_loopback, failures_come_back_as_their_codes)
{
    bytes result;
    EXPECT_EQ(call("huge_result", {}, result), rpc_code(status::block_too_large));
    EXPECT_TRUE(result.empty());
    // The connection goes on once the refused result has streamed past.
    EXPECT_FALSE(call("shape", shape_params(8, 5000), result));
    EXPECT_EQ(result.size(), 5000u);

    EXPECT_EQ(call("fail_after_writing", {}, result), rpc_code(status::bad_parameter));
    EXPECT_EQ(result, pattern(10));

    const ipc_rpc::object_handle object = make("make_object");
    const ipc_rpc::object_handle expired = make("make_expired_object");
    // Asserted because the rows below need two real and distinct handles.
    ASSERT_EQ(object, 2u);
    ASSERT_EQ(expired, 3u);
    struct row {
        const char* name;
        ipc_rpc::object_handle handle;
        const char* function;
        status code;
    };
    // "ping" on handle 999 reports the object and not the function, while "nothing" on a live
    // object reports the function. The last row shows that the object is still usable after the
    // errors.
    const row rows[] = {
        {"missing global function", 0, "nothing", status::function_not_found},
        {"unknown handle", 999, "ping", status::object_not_found},
        {"missing method", object, "nothing", status::function_not_found},
        {"expired object", expired, "ping", status::object_expired},
        {"method found", object, "ping", status::success},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(call(r.function, {}, result, r.handle), rpc_code(r.code));
    }

    // A handle can be closed once; after that both a second close and a call find no object.
    EXPECT_FALSE(connection->close_handle(object, 0));
    EXPECT_EQ(connection->close_handle(object, 0), rpc_code(status::object_not_found));
    EXPECT_EQ(call("ping", {}, result, object), rpc_code(status::object_not_found));
}

TEST_F(rpc_loopback, no_reply_calls_return_at_once_and_still_run)
{
    bytes result = pattern(4);
    bytes params;
    append(params, uint32_t{77});
    EXPECT_FALSE(call("note", params, result, 0, ipc_rpc::rpc_flag_no_reply));
    // The missing function here and the unknown handle below would be errors in a normal call.
    // Without a reply the caller sees success and its result buffer stays untouched.
    EXPECT_FALSE(call("nothing", {}, result, 0, ipc_rpc::rpc_flag_no_reply));
    EXPECT_FALSE(connection->close_handle(12345, ipc_rpc::rpc_flag_no_reply));
    EXPECT_EQ(result, pattern(4));
    // With no reply to wait for, the shared value is the evidence that the handler ran.
    EXPECT_TRUE(wait_until([&] { return shared->noted.load() == 77; }));
    // Nothing came back for them: the next call gets its own reply.
    EXPECT_FALSE(call("shape", shape_params(4, 3), result));
    EXPECT_EQ(result.size(), 3u);
}

TEST_F(rpc_loopback, notifications_and_their_ids_come_from_the_service)
{
    bytes params;
    for (uint64_t id : {3, 70, 511}) // in order whether they arrive together or one by one
        append(params, id);
    bytes result;
    EXPECT_FALSE(call("signal", params, result));
    {
        // The reply to "signal" may arrive before the notifications have been delivered, so they
        // get a timed wait of their own.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(woken.wait_for(lock, wait_limit, [&] { return notified.size() >= 3; }));
        EXPECT_EQ(notified, (std::vector<uint64_t>{3, 70, 511}));
    }

    EXPECT_FALSE(call("notification_ids", {}, result));
    // Must stop the test on a mismatch, since the copy below would otherwise overrun the
    // five-element array.
    ASSERT_EQ(result.size(), 5 * sizeof(uint64_t));
    uint64_t ids[5] = {};
    std::memcpy(ids, result.data(), result.size());
    EXPECT_EQ(ids[0], 0u);
    EXPECT_EQ(ids[1], 1u);
    EXPECT_EQ(ids[2], 2u);
    EXPECT_EQ(ids[3], 1u);   // the freed id is handed out again
    EXPECT_EQ(ids[4], 509u); // 3 to 511; the 513th allocation is refused
}

TEST_F(rpc_loopback, a_service_that_goes_away_ends_every_waiting_call_with_42)
{
    std::vector<std::future<std::error_code>> waiting;
    for (int i = 0; i < 3; ++i)
        waiting.push_back(std::async(std::launch::async, [this] {
            // Each thread has its own result buffer, as the three calls wait at the same time on
            // one connection.
            bytes result;
            return call("block", {}, result);
        }));
    // Hanging up before all three handlers have started would test calls refused on a closed
    // connection instead of calls cut off while waiting.
    ASSERT_TRUE(wait_until([&] { return shared->entered.load() == 3; }));
    shared->hang_up = 1;
    for (auto& call_result : waiting) {
        ASSERT_EQ(call_result.wait_for(wait_limit), std::future_status::ready);
        EXPECT_EQ(call_result.get(), rpc_code(status::connection_closed));
    }
    bytes result;
    // Once the connection is closed, new calls and handle closes get the same code as the
    // interrupted ones.
    EXPECT_EQ(call("shape", {}, result), rpc_code(status::connection_closed));
    EXPECT_EQ(connection->close_handle(2, 0), rpc_code(status::connection_closed));
}

} // namespace

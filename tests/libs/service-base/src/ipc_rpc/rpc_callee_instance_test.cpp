// The callee fed with call packets written by hand, hostile ones included:
// what it runs, what it answers, and that it never writes outside a block,
// allocates for an oversized one or leaves a caller without an answer.
#include "ipc_rpc/impl/rpc_callee_instance.h"

#include "ipc_rpc/current_caller.h"
#include "ipc_rpc/linux/result_file.h"
#include "ipc_rpc/object_registration.h"
#include "ipc_rpc/rpc_call_context.h"
#include "ipc_rpc/rpc_connection_client.h"
#include "ipc_rpc/rpc_error_category.h"
#include "ipc_logging.h"
#include "rpc_test_packets.h"
#include "support/ipc_rpc/capturing_channel.h"
#include "support/ipc_rpc/manual_executor.h"

#include "memory_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <new>
#include <optional>
#include "ipc_rpc/resource_limits.h"

#include <stdexcept>
#include <string>
#include <thread>

namespace {

using namespace rpc_test;
using ipc_rpc::rpc_call_context;
using ipc_rpc::status;
using ipc_rpc::impl::rpc_callee_instance;

// An empty polymorphic type. Its class key files the method "ping", so that look-ups through an
// object handle have a table of their own, apart from the global functions.
struct widget {
    virtual ~widget() = default;
};

// Stands in for the connection a call belongs to. Its methods do nothing and report success or an
// empty result; what counts for the callee is whether such an object still exists when a call
// arrives.
class stub_connection final : public ipc_rpc::rpc_connection_client {
public:
    std::expected<ipc_rpc::object_handle, std::error_code> register_object(ipc_rpc::object_registration) override
    {
        return 0;
    }
    std::error_code close_handle(ipc_rpc::object_handle, ipc_rpc::rpc_flags) override { return {}; }
    std::error_code call(ipc_rpc::object_handle, std::string_view, std::span<const std::byte>, std::vector<std::byte>&,
                         ipc_rpc::rpc_flags) override
    {
        return {};
    }
    std::optional<uint64_t> alloc_notification_id() override { return std::nullopt; }
};

/// One reply as the caller would join it.
struct reply {
    uint8_t type = 0; // 6 for a (joined) ret_start, 8 for ret_err
    uint64_t seq_id = 0;
    // Stays 0 for a ret_start, so a test can compare one list of codes for successes and failures
    // alike.
    int32_t code = 0;
    bytes block;
    // Counts the ret_start and each step joined to it, which lets a test check how a large block
    // was cut into packets.
    std::size_t packets = 0;
};

// Walks the packets in sending order. Kind 6 or 8 opens a new reply and kind 7 extends the latest
// one, so the steps of a reply have to follow their ret_start before another reply begins. Any
// other kind fails the test but does not stop the walk.
std::vector<reply> replies_of(const std::vector<bytes>& packets)
{
    std::vector<reply> replies;
    for (const auto& packet : packets) {
        const uint8_t type = type_of(packet);
        if (type == 6) {
            auto start = ipc_rpc::impl::read_ret_start(packet);
            replies.push_back({6, start->seq_id, 0, bytes(start->chunk.begin(), start->chunk.end()), 1});
        } else if (type == 7) {
            auto step = ipc_rpc::impl::read_step(packet);
            EXPECT_FALSE(replies.empty());
            // A step has to continue exactly where the joined block ends: after a ret_start with
            // 4072 bytes the next offset must be 4072. A gap or an overlap would show here and not
            // merely as a wrong block later.
            EXPECT_EQ(step->offset, replies.back().block.size());
            replies.back().block.insert(replies.back().block.end(), step->chunk.begin(), step->chunk.end());
            ++replies.back().packets;
        } else if (type == 8) {
            auto err = ipc_rpc::impl::read_ret_err(packet);
            replies.push_back({8, err->seq_id, err->code, bytes(err->block.begin(), err->block.end()), 1});
        } else {
            ADD_FAILURE() << "the callee sent a packet of kind " << int(type);
        }
    }
    return replies;
}

/// A callee with a set of functions, a capturing channel and an executor
/// that runs only when told.
class callee_harness {
public:
    callee_harness()
    {
        auto add = [this](std::string_view name, ipc_rpc::rpc_function function) { tables.add("", name, function); };
        // Returns its whole parameter block unchanged, so a byte-exact reply proves that the block
        // was joined correctly. The counter shows whether a call ran at all, and how often.
        add("echo", [this](rpc_call_context& context) {
            ++runs;
            std::span<const std::byte> all;
            context.params.read_bytes(context.params.remaining(), all);
            context.output.assign(all.begin(), all.end());
            return status::success;
        });
        // Sets output before failing, to show that an error reply carries the block along with the
        // code.
        add("fail_after_10", [](rpc_call_context& context) {
            context.output = pattern(10);
            return status::bad_parameter;
        });
        // 5000 bytes are more than one packet carries, and a ret_err, unlike a ret_start, has no
        // steps to continue it.
        add("oversized_error", [](rpc_call_context& context) {
            context.output = pattern(5000);
            return status::bad_parameter;
        });
        // A thrown status has to keep its own code in the reply (41 here), whereas the two
        // standard exceptions below both become 43.
        add("throw_status", [](rpc_call_context&) -> status { throw status::object_expired; });
        add("throw_bad_alloc", [](rpc_call_context&) -> status { throw std::bad_alloc(); });
        add("throw_runtime_error", [](rpc_call_context&) -> status { throw std::runtime_error("broken"); });
        // Copies the caller id into the reply, because the id is to be observed while the function
        // runs and not after it.
        add("caller_id", [](rpc_call_context& context) {
            const std::string_view id = ipc_rpc::get_current_caller_id();
            const auto* data = reinterpret_cast<const std::byte*>(id.data());
            context.output.assign(data, data + id.size());
            return status::success;
        });
        // Filed under the class key and not under the empty name, so "ping" is reached through the
        // handle of a registered widget.
        tables.add(ipc_rpc::class_key<widget>(), "ping", [](rpc_call_context&) { return status::success; });
    }

    // Builds the callee on first use. A test that needs other limits or another account must set
    // them before its first deliver(), register_widget() or callee(). The connection is fetched
    // through a lambda that reads the member at the time of the call.
    rpc_callee_instance& callee()
    {
        if (!instance)
            instance.emplace(channel, executor, tables, [this] { return connection; }, limits, account);
        return *instance;
    }
    // Takes kind and sequence id from the packet itself, so it suits packets with a complete
    // header.
    void deliver(const bytes& packet) { callee().receive_rpc_packet(type_of(packet), seq_id_of(packet), packet); }
    // For packets too short or too odd to name their own kind: the kind is given by the test and
    // the sequence id is fixed at 1, which is why the malformed calls all expect answers for call
    // 1.
    void deliver(uint8_t type, const bytes& packet) { callee().receive_rpc_packet(type, 1, packet); }
    // Runs the queued work first and then joins everything the channel has captured so far.
    // Replies that were sent before this call are therefore part of the result too.
    std::vector<reply> run_and_collect()
    {
        executor->run_all();
        return replies_of(channel.packets());
    }
    // The local shared_ptr is the test's sole owner of the widget and ends with this function. A
    // strong registration keeps the object alive; a weak one yields a handle whose object has
    // already expired on return.
    ipc_rpc::object_handle register_widget(bool weak)
    {
        auto object = std::make_shared<widget>();
        auto registration = weak ? ipc_rpc::make_weak_registration(object) : ipc_rpc::make_strong_registration(object);
        return *callee().table_root().register_object(std::move(registration));
    }

    ipc_rpc::impl::function_table_set tables;
    ipc_rpc_test::capturing_channel channel;
    std::shared_ptr<ipc_rpc_test::manual_executor> executor = std::make_shared<ipc_rpc_test::manual_executor>();
    std::shared_ptr<ipc_rpc::rpc_connection_client> connection = std::make_shared<stub_connection>();
    int runs = 0;
    ipc_rpc::resource_limits limits;
    ipc_rpc::impl::peer_account account;
    // Declared last and therefore destroyed first, while the tables, channel and executor it was
    // given still exist.
    std::optional<rpc_callee_instance> instance;
};

class rpc_callee : public ::testing::Test, protected callee_harness {
protected:
    // Trace level lets the tests find info lines as well as warnings and errors in the captured
    // log.
    std::shared_ptr<gds_helper::log::log_control> logging = set_up_ipc_logging(gds_helper::log::level::trace);
    log_capture log;
};

// Each failing look-up is delivered twice, with and without a wish for a reply. The log line is
// expected both times, the answer just the first time.
TEST_F(rpc_callee, look_up_failures_are_answered_unless_no_reply_was_asked)
{
    const ipc_rpc::object_handle object = register_widget(false);
    const ipc_rpc::object_handle expired = register_widget(true); // its only owner is gone already
    struct row {
        const char* name;
        // Handle 0 addresses the global functions; any other value has to name a registered
        // object.
        uint64_t handle;
        const char* function;
        int32_t code;
        std::string logged;
    };
    const std::vector<row> rows = {
        {"missing global function", 0, "nothing", 5, "warning|Failed to find global function 'nothing'."},
        {"unknown handle", 999, "ping", 6, "warning|Failed to find object instance (id=999)"},
        {"missing method", object, "nothing", 5,
         fmt::format("warning|Failed to find method (name='nothing') on object (id={}).", object)},
        {"expired object", expired, "ping", 41, fmt::format("warning|Object instance for id={} expired", expired)},
    };
    uint64_t seq_id = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        for (uint32_t flags : {0u, ipc_rpc::rpc_flag_no_reply}) {
            const std::size_t sent_before = channel.packets().size();
            log.clear();
            deliver(call_start(++seq_id, r.handle, r.function, 0, {}, flags));
            EXPECT_NE(log.text().find(r.logged), std::string::npos) << log.text();
            const auto sent = channel.packets();
            // Without a reply the packet count must not move; the log line checked above is then
            // the one trace of the failure.
            if (flags != 0) {
                EXPECT_EQ(sent.size(), sent_before);
                continue;
            }
            ASSERT_EQ(sent.size(), sent_before + 1);
            const auto answer = replies_of({sent.back()});
            EXPECT_EQ(answer[0].type, 8);
            EXPECT_EQ(answer[0].seq_id, seq_id);
            EXPECT_EQ(answer[0].code, r.code);
            EXPECT_TRUE(answer[0].block.empty());
        }
    }
    // Failed look-ups are answered while the packet is being received, so no job ever reaches the
    // executor.
    EXPECT_EQ(executor->queued(), 0u);
}

// The start declares 5000 bytes but brings 4000, so the call is held as partial and nothing is
// queued. The step at offset 4000 adds the missing 1000, which moves the call from the partial
// list to the executor.
TEST_F(rpc_callee, a_block_split_over_start_and_step_runs_once_after_the_step)
{
    const bytes block = pattern(5000);
    deliver(call_start(1, 0, "echo", 5000, std::span(block).first(4000)));
    EXPECT_EQ(executor->queued(), 0u);
    EXPECT_EQ(callee().partial_call_count(), 1u);
    deliver(call_step(1, 4000, std::span(block).subspan(4000)));
    EXPECT_EQ(callee().partial_call_count(), 0u);
    const auto replies = run_and_collect();
    EXPECT_EQ(runs, 1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].type, 6);
    EXPECT_EQ(replies[0].block, block);
    EXPECT_EQ(replies[0].packets, 2u); // 4072 + 928
}

// Each row is a sequence of packets for call 1, with the codes expected in reply and the number of
// calls still waiting afterwards. 30 answers a malformed packet, 31 a step without a call, 40 a
// block that is too large.
TEST(rpc_callee_malformed, calls_are_answered_and_never_written_outside_their_block)
{
    auto logging = set_up_ipc_logging(gds_helper::log::level::off);
    const bytes block = pattern(9000);
    const auto chunk = std::span<const std::byte>(block);
    const bytes no_reply_start = call_start(1, 0, "echo", 8000, chunk.first(4000), ipc_rpc::rpc_flag_no_reply);
    const bytes start = call_start(1, 0, "echo", 8000, chunk.first(4000));
    struct delivery {
        uint8_t type;
        bytes packet;
    };
    struct row {
        const char* name;
        std::vector<delivery> packets;
        std::vector<int32_t> codes; // of the replies in order; 0 for a successful one
        std::size_t partial_calls;
    };
    // The start leaves 4000 bytes received, so 4000 is the one offset accepted next. 3999 ends the
    // call with 30, and the correct step after it finds no call and gets 31. 2^32 + 4000 would
    // pass if offsets were cut to 32 bits. With a total of 4500, a step of 1000 would end at 5000
    // and is refused. 0x6400000 is exactly 100 MiB and still accepted; one more byte gives 40.
    const std::vector<row> rows = {
        {"call_start shorter than its header: its flags are not trusted",
         {{4, bytes(no_reply_start.begin(), no_reply_start.begin() + 95)}}, {30}, 0},
        {"call_step shorter than its header", {{5, bytes(23)}}, {30}, 0},
        {"call_close shorter than its header", {{3, bytes(16)}}, {30}, 0},
        {"call_step without call_start", {{5, call_step(1, 0, chunk.first(10))}}, {31}, 0},
        {"step behind the bytes received ends the call",
         {{4, start}, {5, call_step(1, 3999, chunk.subspan(3999, 10))}, {5, call_step(1, 4000, chunk.subspan(4000, 4000))}},
         {30, 31}, 0},
        {"step ahead of the bytes received", {{4, start}, {5, call_step(1, 4001, chunk.subspan(4001, 100))}}, {30}, 0},
        {"step whose offset matches only in its low 32 bits",
         {{4, start}, {5, call_step(1, (uint64_t{1} << 32) + 4000, chunk.subspan(4000, 100))}}, {30}, 0},
        {"step running past the declared total",
         {{4, call_start(1, 0, "echo", 4500, chunk.first(4000))}, {5, call_step(1, 4000, chunk.subspan(4000, 1000))}},
         {30}, 0},
        {"steps in order complete the call",
         {{4, start}, {5, call_step(1, 4000, chunk.subspan(4000, 3000))}, {5, call_step(1, 7000, chunk.subspan(7000, 1000))}},
         {0}, 0},
        {"total above 100 MiB is refused before allocating",
         {{4, call_start(1, 0, "echo", 0x6400001, chunk.first(4000))}}, {40}, 0},
        {"total above 100 MiB without reply", {{4, call_start(1, 0, "echo", 0xffffffff, chunk.first(4000), 1)}}, {}, 0},
        {"total of exactly 100 MiB waits for its steps", {{4, call_start(1, 0, "echo", 0x6400000, chunk.first(4000))}},
         {}, 1},
        {"kind the callee does not take", {{6, ret_start(1, 0)}}, {}, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // A new harness for each row keeps the partial calls and captured replies of one row out
        // of the counts of the next.
        callee_harness harness;
        for (const auto& d : r.packets)
            harness.deliver(d.type, d.packet);
        // Checked before the executor runs: a call that is complete or was refused must have left
        // the partial list by the time its last packet has been received.
        EXPECT_EQ(harness.callee().partial_call_count(), r.partial_calls);
        const auto replies = harness.run_and_collect();
        ASSERT_EQ(replies.size(), r.codes.size());
        for (std::size_t i = 0; i < replies.size(); ++i) {
            EXPECT_EQ(replies[i].code, r.codes[i]);
            EXPECT_EQ(replies[i].seq_id, 1u);
            // The success row echoes 4000 + 3000 + 1000 bytes, which must equal the first 8000 of
            // the pattern.
            if (r.codes[i] == 0)
                EXPECT_EQ(replies[i].block, bytes(block.begin(), block.begin() + 8000));
            else
                EXPECT_TRUE(replies[i].block.empty());
        }
    }
}

// 129 waiting calls are still accepted without an answer. The 130th start triggers the clean-up,
// which drops calls 1 to 64 and then adds the new one: 129 - 64 + 1 = 66.
TEST_F(rpc_callee, beyond_129_half_received_calls_the_oldest_64_are_answered_with_43)
{
    const bytes chunk = pattern(4000);
    for (uint64_t seq_id = 1; seq_id <= 129; ++seq_id)
        deliver(call_start(seq_id, 0, "echo", 8000, chunk, seq_id == 2 ? ipc_rpc::rpc_flag_no_reply : 0));
    EXPECT_EQ(callee().partial_call_count(), 129u);
    EXPECT_TRUE(channel.packets().empty());
    deliver(call_start(130, 0, "echo", 8000, chunk));
    EXPECT_NE(log.text().find("error|Call transaction list size == 129, erasing oldest 64 elements."),
              std::string::npos);
    EXPECT_EQ(callee().partial_call_count(), 66u);
    const auto replies = replies_of(channel.packets());
    ASSERT_EQ(replies.size(), 63u); // call 2 asked for no reply
    uint64_t expected = 1;
    for (const auto& answer : replies) {
        EXPECT_EQ(answer.code, 43);
        EXPECT_EQ(answer.seq_id, expected);
        // Goes from 1 straight to 3, since call 2 gets no answer, and then by one up to 64. The
        // refusals must come oldest first.
        expected += expected == 1 ? 2 : 1;
    }
    // The survivors still complete.
    deliver(call_step(65, 4000, chunk));
    // Call 65 is the oldest one that was kept. Its reply is the last in the list because the 63
    // refusals captured earlier come before it.
    EXPECT_EQ(run_and_collect().back().seq_id, 65u);
}

// The budget counts the size a call declares, not the bytes that have arrived: calls 1 and 2 have
// delivered 8000 bytes together but take up 12000 + 8000 = 20000.
TEST_F(rpc_callee, half_received_calls_are_held_within_a_byte_budget)
{
    limits.partial_call_bytes = 20000;
    const bytes chunk = pattern(4000);
    deliver(call_start(1, 0, "echo", 12000, chunk));
    deliver(call_start(2, 0, "echo", 8000, chunk)); // exactly at the budget
    deliver(call_start(3, 0, "echo", 4001, chunk)); // one byte above
    EXPECT_EQ(callee().partial_call_count(), 2u);
    EXPECT_EQ(callee().partial_call_bytes(), 20000u);
    auto replies = replies_of(channel.packets());
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].seq_id, 3u);
    EXPECT_EQ(replies[0].code, 43);
    EXPECT_NE(log.text().find("bytes of its half-received calls are held"), std::string::npos);

    // A completed call gives its bytes back to the budget; a complete call
    // in one packet never counts.
    deliver(call_step(2, 4000, chunk));
    // Call 2 has been queued but not run, and its 8000 bytes are already off this connection's
    // budget. The budget of the user and the service, in contrast, is held until the call has run.
    EXPECT_EQ(callee().partial_call_bytes(), 12000u);
    deliver(call_start(4, 0, "echo", 8000, chunk));
    // The budget is full again at 12000 + 8000 when this call arrives. It is still accepted,
    // because its 100 bytes come complete with the start and never wait as a partial call.
    deliver(call_start(5, 0, "echo", 100, pattern(100)));
    EXPECT_EQ(callee().partial_call_count(), 2u);
    EXPECT_EQ(run_and_collect().size(), 3u); // call 3's refusal, calls 2 and 5
}

// The bytes of split blocks count against the peer's user and against the
// whole service from the call start until the call has run: a call above
// either bound is refused (logged once per bound), and a call that ran gives
// its bytes back.
TEST_F(rpc_callee, split_blocks_are_charged_to_the_user_and_the_service_until_their_call_ran)
{
    // The first number bounds one user, the second all users together. 12000 and 15000 are chosen
    // so that uid 7 meets its own bound first, while uid 8 stays below 12000 and is stopped by the
    // common one.
    auto budget = std::make_shared<ipc_rpc::impl::peer_byte_budget>(12000, 15000);
    account = {budget, 7};
    const bytes chunk = pattern(4000);
    deliver(call_start(1, 0, "echo", 8000, chunk));
    EXPECT_EQ(budget->held(7), 8000u);
    deliver(call_start(2, 0, "echo", 8000, chunk)); // 16000 for uid 7: above its 12000
    deliver(call_start(3, 0, "echo", 5000, chunk)); // 13000 for uid 7: still above
    // The two refused calls must leave no charge behind; otherwise a refusal would use up room
    // that later calls need.
    EXPECT_EQ(budget->held(7), 8000u);

    // Another user's connection shares the service's bound.
    ipc_rpc_test::capturing_channel other_channel;
    // A second callee with its own channel but the same budget object, charged as uid 8. Its
    // sequence ids may repeat those of the first connection.
    rpc_callee_instance other(other_channel, executor, tables, [this] { return connection; }, limits, {budget, 8});
    const bytes other_start = call_start(1, 0, "echo", 8000, chunk); // 16000 in all: above 15000
    other.receive_rpc_packet(type_of(other_start), seq_id_of(other_start), other_start);
    const bytes fits = call_start(2, 0, "echo", 7000, chunk); // exactly 15000
    other.receive_rpc_packet(type_of(fits), seq_id_of(fits), fits);
    EXPECT_EQ(budget->held(8), 7000u);
    EXPECT_EQ(budget->held_total(), 15000u);
    const auto other_replies = replies_of(other_channel.packets());
    ASSERT_EQ(other_replies.size(), 1u);
    EXPECT_EQ(other_replies[0].code, 43);

    const auto refused = replies_of(channel.packets());
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0].seq_id, 2u);
    EXPECT_EQ(refused[0].code, 43);
    EXPECT_EQ(refused[1].seq_id, 3u);
    const std::string text = log.text();
    const auto first = text.find("more than the service keeps for one user");
    ASSERT_NE(first, std::string::npos) << text;
    // Calls 2 and 3 were both refused for the same bound, so a second occurrence of the text would
    // mean that the line is not limited.
    EXPECT_EQ(text.find("more than the service keeps for one user", first + 1), std::string::npos) << text;
    EXPECT_NE(text.find("more than the service keeps for all clients"), std::string::npos) << text;

    // Complete, the call still holds its bytes until it has run.
    deliver(call_step(1, 4000, chunk));
    // The last step ends the partial state but not the charge: the 8000 bytes still lie in memory
    // while the job is queued. run_all() is what brings the held amount to 0.
    EXPECT_EQ(budget->held(7), 8000u);
    executor->run_all();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(budget->held(7), 0u);
    other.close();
    instance.reset();
}

// A half-received block that gains no byte for the stall limit is dropped:
// its call is refused with 43 (logged once) and its bytes go back to the
// user and the service; a block that gained a byte since stays, says when it
// would stall next, and completes as usual.
TEST_F(rpc_callee, a_half_received_block_that_gains_no_byte_is_dropped_and_its_bytes_given_back)
{
    using namespace std::chrono_literals;
    // Both bounds are far above the 28000 bytes used here, so a refusal in this test can come from
    // the stall limit alone.
    auto budget = std::make_shared<ipc_rpc::impl::peer_byte_budget>(1u << 20, 1u << 20);
    account = {budget, 7};
    limits.partial_call_stall = 1000ms;
    const bytes chunk = pattern(4000);
    deliver(call_start(1, 0, "echo", 12000, chunk));
    deliver(call_start(2, 0, "echo", 8000, chunk));
    deliver(call_start(3, 0, "echo", 8000, chunk));
    EXPECT_EQ(budget->held(7), 28000u);
    // The pauses on both sides of before_step place the last bytes of calls 2 and 3 strictly
    // before it and the step of call 1 strictly after it, so the comparisons below do not depend
    // on the clock's resolution.
    std::this_thread::sleep_for(2ms);
    const auto before_step = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(2ms);
    deliver(call_step(1, 4000, chunk));
    // Nothing is dropped before its limit.
    auto next = callee().drop_stalled_calls(before_step);
    ASSERT_TRUE(next);
    EXPECT_LT(*next, before_step + 1000ms); // calls 2 and 3 stall first
    EXPECT_EQ(callee().partial_call_count(), 3u);
    EXPECT_TRUE(channel.packets().empty());

    // By this time calls 2 and 3 have gained nothing for more than 1000 ms, while call 1 is still
    // short of that because its step came after before_step.
    next = callee().drop_stalled_calls(before_step + 1000ms);
    ASSERT_TRUE(next);
    EXPECT_GT(*next, before_step + 1000ms); // call 1, which gained bytes later
    EXPECT_EQ(callee().partial_call_count(), 1u);
    EXPECT_EQ(callee().partial_call_bytes(), 12000u);
    EXPECT_EQ(budget->held(7), 12000u);
    EXPECT_EQ(budget->held_total(), 12000u);
    const auto dropped = replies_of(channel.packets());
    ASSERT_EQ(dropped.size(), 2u);
    EXPECT_EQ(dropped[0].seq_id, 2u);
    EXPECT_EQ(dropped[0].code, 43);
    EXPECT_EQ(dropped[1].seq_id, 3u);
    EXPECT_EQ(dropped[1].code, 43);
    const std::string text = log.text();
    const auto logged = text.find("gained no byte for 1000 ms (4000 of 8000 bytes received); dropped");
    ASSERT_NE(logged, std::string::npos) << text;
    // Two blocks were dropped in the same pass, yet the line may appear once.
    EXPECT_EQ(text.find("gained no byte", logged + 1), std::string::npos) << text;

    // A step of a dropped call is answered as one of no call; the survivor completes.
    deliver(call_step(2, 4000, chunk));
    deliver(call_step(1, 8000, chunk));
    // Call 1 is complete with 4000 + 4000 + 4000 bytes and only queued, so no half-received block
    // is left that could stall, however late the time given.
    EXPECT_FALSE(callee().drop_stalled_calls(before_step + 1h));
    executor->run_all();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(budget->held_total(), 0u);
    const auto after = replies_of(channel.packets());
    // The two refusals from before, then the 31 for the late step of call 2, which is answered on
    // receipt, and last the reply of call 1, which needed the executor.
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after[2].seq_id, 2u);
    EXPECT_EQ(after[2].code, 31);
    EXPECT_EQ(after[3].seq_id, 1u);
    EXPECT_EQ(after[3].code, 0);
}

// Dropped calls give their bytes back too: half-received ones when the
// connection ends, queued ones when their queue closes.
TEST_F(rpc_callee, calls_that_never_run_give_their_bytes_back)
{
    auto budget = std::make_shared<ipc_rpc::impl::peer_byte_budget>(1u << 20, 1u << 20);
    account = {budget, 7};
    const bytes chunk = pattern(4000);
    deliver(call_start(1, 0, "echo", 8000, chunk));
    deliver(call_step(1, 4000, chunk)); // complete and queued
    deliver(call_start(2, 0, "echo", 8000, chunk));
    EXPECT_EQ(budget->held(7), 16000u);
    callee().close();
    instance.reset();
    // The job of call 1 is still in the executor and runs after the callee has been destroyed. It
    // has to cope with that: it must not call the function, but its 8000 bytes must be returned.
    EXPECT_EQ(executor->run_all(), 1u);
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(budget->held_total(), 0u);
}

// While the connection's replies wait for its peer, its calls do not start;
// they run once it resumes.
TEST_F(rpc_callee, paused_calls_start_only_after_resume)
{
    callee().pause_calls();
    for (uint64_t seq_id = 1; seq_id <= 3; ++seq_id)
        deliver(call_start(seq_id, 0, "echo", 4, pattern(4)));
    // Running the executor while paused must neither start the calls nor lose them; all three are
    // expected after the resume.
    executor->run_all();
    EXPECT_EQ(runs, 0);
    callee().resume_calls(connection);
    EXPECT_EQ(run_and_collect().size(), 3u);
    EXPECT_EQ(runs, 3);
}

// Five calls with a share of 2 put two jobs in the executor, not five. The other calls wait with
// the connection until a job takes them up, and all five must have run in the end.
TEST_F(rpc_callee, one_connection_runs_at_most_its_share_of_the_executor_at_once)
{
    limits.running_calls = 2;
    for (uint64_t seq_id = 1; seq_id <= 5; ++seq_id)
        deliver(call_start(seq_id, 0, "echo", 4, pattern(4)));
    // Two jobs in the pool; each re-posts itself behind the others' work.
    EXPECT_EQ(executor->queued(), 2u);
    executor->run_all();
    EXPECT_EQ(runs, 5);
    EXPECT_EQ(replies_of(channel.packets()).size(), 5u);
}

TEST_F(rpc_callee, closing_a_handle_twice_answers_success_then_6)
{
    const ipc_rpc::object_handle object = register_widget(false);
    deliver(call_close(1, object));
    deliver(call_close(2, object));
    deliver(call_close(3, object, ipc_rpc::rpc_flag_no_reply));
    // The comma expression runs the executor before the packets are read. Closing a handle is
    // queued work, so without it no answer would have been captured yet.
    const auto sent = (executor->run_all(), channel.packets());
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].size(), 24u); // an empty ret_start
    const auto replies = replies_of(sent);
    EXPECT_EQ(replies[0].type, 6);
    EXPECT_TRUE(replies[0].block.empty());
    EXPECT_EQ(replies[1].type, 8);
    EXPECT_EQ(replies[1].code, 6);
    const std::string text = log.text();
    EXPECT_NE(text.find(fmt::format("warning|Close-handle: Object not found for handle : {}", object)), std::string::npos);
    // The same text is expected at two levels: the second and the third close both miss the
    // object, and the third leaves no other trace because it asked for no reply.
    EXPECT_NE(text.find(fmt::format("info|Close-handle: Object not found for handle : {}", object)), std::string::npos);
}

TEST_F(rpc_callee, what_a_function_returns_or_throws_becomes_the_reply)
{
    struct row {
        const char* function;
        int32_t code;
        bytes block;
    };
    const std::vector<row> rows = {
        {"fail_after_10", 20, pattern(10)},
        {"oversized_error", 20, {}}, // the block does not fit one slot and is dropped
        {"throw_status", 41, {}},
        {"throw_bad_alloc", 43, {}},
        {"throw_runtime_error", 43, {}},
    };
    uint64_t seq_id = 0;
    for (const auto& r : rows)
        deliver(call_start(++seq_id, 0, r.function, 0, {}));
    // Fails like the first row but wants no reply, so the number of replies must still equal the
    // number of rows.
    deliver(call_start(++seq_id, 0, "fail_after_10", 0, {}, ipc_rpc::rpc_flag_no_reply));
    const auto replies = run_and_collect();
    ASSERT_EQ(replies.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].function);
        EXPECT_EQ(replies[i].type, 8);
        EXPECT_EQ(replies[i].code, rows[i].code);
        EXPECT_EQ(replies[i].block, rows[i].block);
    }
    EXPECT_NE(log.text().find("info|send_ret_err_packet. Error returned with too large param_out_block: seq_id=2, len=5000"),
              std::string::npos);
    // The exceptions' line is limited: the first one thrown is logged.
    EXPECT_NE(log.text().find("failed with an exception: std::bad_alloc"), std::string::npos) << log.text();
}

TEST_F(rpc_callee, a_call_runs_with_its_peer_as_current_caller)
{
    deliver(call_start(1, 0, "caller_id", 0, {}));
    const auto replies = run_and_collect();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(replies[0].block.data()), replies[0].block.size()),
              "capture-peer");
    // The id is set for the duration of the call and must be gone afterwards, or later work on
    // this thread would pass for this caller's.
    EXPECT_TRUE(ipc_rpc::get_current_caller_id().empty());
}

TEST_F(rpc_callee, after_close_queued_calls_never_run_and_nothing_is_sent)
{
    deliver(call_start(1, 0, "echo", 3, pattern(3)));
    deliver(call_close(2, 5));
    callee().close();
    // Both jobs, the call and the handle close, are still taken from the executor; after close()
    // they end without running the function or sending anything.
    EXPECT_EQ(executor->run_all(), 2u);
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(channel.packets().empty());
}

// The connection is gone before the callee is even built. In contrast to a closed callee, no job
// is queued at all, hence 0 from run_all().
TEST_F(rpc_callee, a_call_for_a_connection_that_is_gone_is_dropped)
{
    connection.reset();
    deliver(call_start(1, 0, "echo", 3, pattern(3)));
    EXPECT_EQ(executor->run_all(), 0u);
    EXPECT_EQ(runs, 0);
}

} // namespace

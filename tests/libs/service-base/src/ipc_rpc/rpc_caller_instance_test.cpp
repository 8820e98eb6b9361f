// The caller against replies written by hand: which code and which block a
// call returns for each kind of reply, hostile ones included (also when
// handed over in a reply cell), and how closing ends the calls that wait.
#include "ipc_rpc/impl/rpc_caller_instance.h"

#include "ipc_rpc/impl/handed_object_box.h"
#include "ipc_rpc/impl/packet_reader.h"
#include "ipc_rpc/linux/result_file.h"
#include "ipc_rpc/linux/shm_channel.h"
#include "ipc_rpc/rpc_error_category.h"
#include "ipc_logging.h"
#include "rpc_test_packets.h"
#include "support/ipc_rpc/capturing_channel.h"

#include "memory_file.h"

#include <gtest/gtest.h>

#include <future>
#include <functional>

namespace {

using namespace rpc_test;
using ipc_rpc::impl::rpc_caller_instance;

// Equals 104857600 bytes. The tests probe both sides of it: a result of exactly this size is taken
// up, while one byte more ends the call with code 40.
constexpr uint64_t result_limit = 0x6400000; // 100 MiB

// The initial -1 is a code that no test expects, so an outcome that was never filled in cannot
// pass for a real reply.
struct call_outcome {
    int code = -1;
    bytes result;
};

// Each call blocks its own thread while the test thread plays the peer: it reads the sent packet
// from the capturing channel, builds a reply with that packet's seq_id and hands it to the caller.
// Member order matters, because destruction runs backwards: calls, caller, channel, logging.
class rpc_caller : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Closing comes before waiting, since it makes a call without a reply return 42; waiting
        // first would hang on such a call. Futures already consumed by get() are no longer valid
        // and are skipped.
        caller.close(); // no call thread can outlive a failed test
        for (auto& call : calls)
            if (call.valid())
                call.wait();
    }

    /// Starts a call on a thread of its own; `result` starts with stale bytes.
    std::future<call_outcome>& start_call(std::span<const std::byte> params = {})
    {
        // The span may point at a temporary of the test, so the bytes are copied before the thread
        // starts, and the lambda keeps its own copy.
        bytes params_copy(params.begin(), params.end());
        // The async policy forces a real thread. A deferred call would not run until someone waits
        // for it, and its call_start would never reach the channel.
        calls.push_back(std::async(std::launch::async, [this, params_copy] {
            call_outcome outcome;
            // Seven stale bytes: a row that expects an empty result passes only if the call has
            // removed them.
            outcome.result = pattern(7, 99);
            outcome.code = caller.call(0, "fn", params_copy, outcome.result, 0);
            return outcome;
        }));
        // The reference points into the vector, so the next start_call may invalidate it. Finish
        // one call before starting another, or walk through calls as the closing test does.
        return calls.back();
    }
    /// Waits for the call's packets; the seq_id of its call_start.
    uint64_t sent_seq_id(std::size_t packet_count)
    {
        // The channel keeps the packets of the whole test, so packet_count is the running total
        // and the newest expected packet sits at packet_count - 1.
        EXPECT_TRUE(channel.wait_for(packet_count));
        return seq_id_of(channel.packets().at(packet_count - 1));
    }
    static call_outcome finish(std::future<call_outcome>& call)
    {
        // On a timeout the future stays valid, so TearDown can still close the caller and wait for
        // the thread.
        if (call.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "the call did not return";
            return {};
        }
        return call.get();
    }
    // Type and seq_id are taken from the packet itself, so the arguments agree with its header.
    // Tests that need a mismatch call receive_packet directly.
    void deliver(const bytes& packet) { caller.receive_packet(type_of(packet), seq_id_of(packet), packet); }

    std::shared_ptr<gds_helper::log::log_control> logging = set_up_ipc_logging(gds_helper::log::level::trace);
    ipc_rpc_test::capturing_channel channel;
    // The 50 ms bound the wait of close_handle; the test of that limit builds its own caller with
    // a longer one.
    rpc_caller_instance caller{channel, std::chrono::milliseconds(50)};
    // Declared last and so destroyed first: the destructor of a std::async future waits for its
    // thread, which still uses the caller.
    std::vector<std::future<call_outcome>> calls;
};

TEST_F(rpc_caller, sequence_ids_count_from_1_and_no_reply_calls_leave_the_result_alone)
{
    bytes result = pattern(5);
    // No thread is needed here, because a no-reply call returns as soon as its packet is sent and
    // leaves no transaction behind.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(caller.call(0, "notify", pattern(10), result, ipc_rpc::rpc_flag_no_reply), 0);
    EXPECT_EQ(result, pattern(5));
    EXPECT_EQ(caller.pending_transactions(), 0u);
    const auto sent = channel.packets();
    ASSERT_EQ(sent.size(), 3u);
    // The three packets at index 0, 1 and 2 must carry the ids 1, 2 and 3.
    for (uint64_t i = 0; i < 3; ++i) {
        EXPECT_EQ(seq_id_of(sent[i]), i + 1);
        EXPECT_EQ(ipc_rpc::impl::read_call_start(sent[i])->flags, ipc_rpc::rpc_flag_no_reply);
    }
}

TEST_F(rpc_caller, replies_give_their_code_and_block)
{
    // 8144 is twice 4072, the largest block these rows put into one packet, so the 8154 bytes
    // split into 4072, 4072 and 10.
    const bytes p = pattern(8144 + 10);
    const auto span = std::span<const std::byte>(p);
    // The replies are built by a function because the seq_id they must carry is known only after
    // the call has gone out.
    struct row {
        const char* name;
        std::function<std::vector<bytes>(uint64_t)> replies;
        int code;
        bytes result;
    };
    // In the refused step rows just one rule is broken at a time. 4072 + 1000 = 5072 exceeds the
    // announced 5000. Offset 4000 lies before the 4072 bytes received, though 4100 fits into 8000.
    // Offset 4100 would leave 4072 to 4099 unfilled, though 4200 fits into 8200. Each gives code
    // 30 and drops the bytes already received, whereas ret_err 20 keeps its block.
    const std::vector<row> rows = {
        {"4072 bytes complete in ret_start", [&](uint64_t s) { return std::vector<bytes>{ret_start(s, 4072, span.first(4072))}; },
         0, bytes(p.begin(), p.begin() + 4072)},
        {"4073 bytes need one ret_step",
         [&](uint64_t s) { return std::vector<bytes>{ret_start(s, 4073, span.first(4072)), ret_step(s, 4072, span.subspan(4072, 1))}; },
         0, bytes(p.begin(), p.begin() + 4073)},
        {"three packets", [&](uint64_t s) {
             return std::vector<bytes>{ret_start(s, p.size(), span.first(4072)), ret_step(s, 4072, span.subspan(4072, 4072)),
                                ret_step(s, 8144, span.subspan(8144))};
         }, 0, p},
        {"empty result", [&](uint64_t s) { return std::vector<bytes>{ret_start(s, 0)}; }, 0, {}},
        {"ret_err without block", [&](uint64_t s) { return std::vector<bytes>{ret_err(s, 6)}; }, 6, {}},
        {"ret_err 20 with the output written before", [&](uint64_t s) { return std::vector<bytes>{ret_err(s, 20, span.first(10))}; },
         20, bytes(p.begin(), p.begin() + 10)},
        {"result of 100 MiB + 1", [&](uint64_t s) { return std::vector<bytes>{ret_start(s, result_limit + 1, span.first(4072))}; },
         40, {}},
        {"step beyond the announced total",
         [&](uint64_t s) { return std::vector<bytes>{ret_start(s, 5000, span.first(4072)), ret_step(s, 4072, span.subspan(4072, 1000))}; },
         30, {}},
        {"step at an offset before the bytes received",
         [&](uint64_t s) { return std::vector<bytes>{ret_start(s, 8000, span.first(4072)), ret_step(s, 4000, span.first(100))}; },
         30, {}},
        {"step past the bytes received, leaving a hole",
         [&](uint64_t s) { return std::vector<bytes>{ret_start(s, 8200, span.first(4072)), ret_step(s, 4100, span.first(100))}; },
         30, {}},
        {"step without ret_start", [&](uint64_t s) { return std::vector<bytes>{ret_step(s, 0, span.first(10))}; }, 30, {}},
    };
    // Each row adds exactly one packet, the call_start, as neither good nor refused replies make
    // the caller send anything; an extra packet would shift the ids read by later rows.
    std::size_t sent = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto& call = start_call();
        const uint64_t seq_id = sent_seq_id(++sent);
        for (const auto& reply : r.replies(seq_id))
            deliver(reply);
        const call_outcome outcome = finish(call);
        EXPECT_EQ(outcome.code, r.code);
        EXPECT_EQ(outcome.result, r.result);
        // A refused reply must remove its transaction just as a complete one does.
        EXPECT_EQ(caller.pending_transactions(), 0u);
    }
}

// A result that waits in a memory file: the caller takes the file the
// control socket brought, checks and reads it, and acknowledges it whatever
// it found, so that the peer lets it go; a file that is not what the reply
// announces is refused.
TEST_F(rpc_caller, a_result_file_is_read_checked_and_acknowledged)
{
    const bytes block = pattern(100000);
    // announced is the size written into ret_file, independent of the real size of the file;
    // arrives tells whether the file is put into the box at all.
    struct file_case {
        const char* name;
        uint64_t announced;
        bool arrives;
        int code;
    };
    // The file really holds 100000 bytes. Announcing 100001 gives 30, and a missing file gives 42.
    // In the last row the size does not match either, yet the code is 40, so the limit takes
    // precedence over the comparison.
    const file_case cases[] = {
        {"the announced file", block.size(), true, 0},
        {"a file of another size", block.size() + 1, true, 30},
        {"a file that never arrives", block.size(), false, 42},
        {"a file above the result limit", result_limit + 1, true, 40},
    };
    ipc_rpc::impl::handed_object_box box;
    // Without this step the caller refuses a ret_file with code 30, as the next test shows.
    caller.take_result_files_from(box);
    // Tokens run from 101 to 104 while the seq_ids run from 1 to 4, so an acknowledgement that
    // carried the seq_id instead of the token would be noticed.
    uint64_t token = 100;
    std::size_t sent = 0;
    for (const file_case& c : cases) {
        SCOPED_TRACE(c.name);
        ++token;
        ipc_rpc::impl_linux::unique_fd file = ipc_rpc_test::block_file(block);
        ASSERT_TRUE(file);
        // The file goes into the box before its ret_file is delivered, so the caller can find it
        // by token. In the row without arrival it stays with the local variable.
        if (c.arrives)
            box.put(token, std::move(file));
        auto& call = start_call();
        const uint64_t seq_id = sent_seq_id(++sent);
        deliver(ret_file(seq_id, c.announced, token));
        // The row whose file never arrives gets no further help: the caller has to give up by
        // itself within the five seconds of finish.
        const call_outcome outcome = finish(call);
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.result, c.code == 0 ? block : bytes{});
        // Each row sends two packets, so the call_starts are packets 1, 3, 5 and 7 and the
        // acknowledgements 2, 4, 6 and 8.
        ASSERT_TRUE(channel.wait_for(++sent));
        const bytes ack = channel.packets().at(sent - 1);
        EXPECT_EQ(type_of(ack), static_cast<uint8_t>(rpc_packet_type::file_ack));
        EXPECT_EQ(ipc_rpc::impl::read_file_ack(ack).value(), token);
    }
    EXPECT_EQ(caller.pending_transactions(), 0u);
}

// The service takes no files from its clients: a ret_file there is a bad reply.
TEST_F(rpc_caller, a_result_file_where_none_are_taken_is_a_bad_packet)
{
    // take_result_files_from was not called on this caller, which is what makes the reply a bad
    // one.
    auto& call = start_call();
    deliver(ret_file(sent_seq_id(1), 100000, 1));
    EXPECT_EQ(finish(call).code, 30);
    EXPECT_EQ(channel.packets().size(), 1u); // nothing to acknowledge
}

TEST_F(rpc_caller, a_result_of_exactly_100_mib_is_accepted)
{
    auto& call = start_call();
    const uint64_t seq_id = sent_seq_id(1);
    // The first 4072 bytes suffice to see the size accepted: the call keeps waiting, where an
    // announcement one byte larger would have ended it with 40. The 42 below comes from closing.
    deliver(ret_start(seq_id, result_limit, pattern(4072)));
    EXPECT_EQ(caller.pending_transactions(), 1u); // waiting for the steps
    caller.close();
    EXPECT_EQ(finish(call).code, 42);
}

TEST_F(rpc_caller, short_stray_and_foreign_packets_are_logged_and_change_nothing)
{
    log_capture log;
    auto& call = start_call();
    const uint64_t seq_id = sent_seq_id(1);
    const bytes whole = ret_start(seq_id, 3, pattern(3));
    // This piece still names the waiting call, but it is dropped for its length and must not end
    // that call.
    deliver(bytes(whole.begin(), whole.begin() + 20));
    deliver(ret_start(999, 0));
    deliver(ret_step(999, 0, pattern(1)));
    deliver(ret_err(999, 5));
    // The bytes are a valid ret_start for the waiting call, so it is the type argument that gets
    // these two packets refused.
    caller.receive_packet(5, seq_id, whole);
    caller.receive_packet(13, seq_id, whole);
    EXPECT_EQ(caller.pending_transactions(), 1u);
    // The same reply, now delivered properly, still completes the call, so the refused packets
    // left its transaction intact.
    deliver(whole);
    const call_outcome outcome = finish(call);
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.result, pattern(3));
    const std::string text = log.text();
    for (const char* line : {"error|Packet too small: 20",
                             "warning|Failed to find transaction for 'ret' packet with seq-id=999",
                             "warning|Failed to find transaction for 'ret_step' packet with seq-id=999",
                             "warning|Failed to find transaction for 'ret_err' packet with seq-id=999",
                             "warning|Packet with invalid rpc_packet_type == 5 received.",
                             "warning|Packet with unknown rpc_packet_type == 13 received."})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

TEST_F(rpc_caller, closing_ends_every_waiting_call_and_every_later_one)
{
    for (int i = 0; i < 3; ++i)
        start_call();
    // All three calls must have sent before the close. One that started later would return 42
    // without sending, and the packet count at the end would not be 3.
    ASSERT_TRUE(channel.wait_for(3));
    caller.close();
    for (auto& call : calls)
        EXPECT_EQ(finish(call).code, 42);
    bytes result;
    EXPECT_EQ(caller.call(0, "fn", {}, result, 0), 42);
    EXPECT_EQ(caller.close_handle(2, 0), 42);
    EXPECT_EQ(channel.packets().size(), 3u); // the later calls sent nothing
}

TEST_F(rpc_caller, a_closed_channel_fails_calls_with_42)
{
    // Here the channel is closed and not the caller, so the failure shows up when sending. Even
    // no-reply calls report it, and the calls that expected a reply leave no transaction.
    channel.close();
    bytes result = pattern(4);
    EXPECT_EQ(caller.call(0, "fn", pattern(10), result, 0), 42);
    EXPECT_EQ(caller.call(0, "fn", pattern(10), result, ipc_rpc::rpc_flag_no_reply), 42);
    EXPECT_EQ(caller.close_handle(2, 0), 42);
    EXPECT_EQ(caller.close_handle(2, ipc_rpc::rpc_flag_no_reply), 42);
    EXPECT_EQ(caller.pending_transactions(), 0u);
}

TEST_F(rpc_caller, parameter_blocks_above_100_mib_are_refused_before_sending)
{
    // One byte above the limit, 104857601 in all. The refusal must come before the first packet,
    // or the peer would be left with half a call.
    const bytes huge(result_limit + 1);
    bytes result;
    EXPECT_EQ(caller.call(0, "fn", huge, result, 0), 40);
    EXPECT_EQ(caller.call(0, "fn", huge, result, ipc_rpc::rpc_flag_no_reply), 40);
    EXPECT_TRUE(channel.packets().empty());
}

TEST_F(rpc_caller, close_handle_returns_the_reply_or_42_after_its_time_limit)
{
    struct row {
        const char* name;
        std::function<std::vector<bytes>(uint64_t)> replies;
        int code;
    };
    // The last row delivers nothing, so close_handle runs into its two-second limit, well within
    // the five seconds this thread waits.
    const std::vector<row> rows = {
        {"empty ret_start", [](uint64_t s) { return std::vector<bytes>{ret_start(s, 0)}; }, 0},
        {"ret_err 6", [](uint64_t s) { return std::vector<bytes>{ret_err(s, 6)}; }, 6},
        {"no reply", [](uint64_t) { return std::vector<bytes>{}; }, 42},
    };
    // This thread delivers each reply once it sees the close go out: on a busy
    // machine that can take longer than the fixture's short limit, so the
    // closing caller here waits longer (the "no reply" row pays it once).
    rpc_caller_instance closer{channel, std::chrono::seconds(2)};
    // The fixture's deliver would hand the reply to the other caller, which knows nothing of this
    // transaction.
    const auto deliver_to_closer = [&closer](const bytes& packet) {
        closer.receive_packet(type_of(packet), seq_id_of(packet), packet);
    };
    std::size_t sent = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto close = std::async(std::launch::async, [&closer] { return closer.close_handle(7, 0); });
        ASSERT_TRUE(channel.wait_for(++sent));
        // The closer is the only sender on this channel in this test, so the newest packet is its
        // call_close.
        const bytes packet = channel.packets().back();
        auto fields = ipc_rpc::impl::read_call_close(packet);
        ASSERT_TRUE(fields);
        EXPECT_EQ(fields->handle, 7u);
        for (const auto& reply : r.replies(fields->seq_id))
            deliver_to_closer(reply);
        ASSERT_EQ(close.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_EQ(close.get(), r.code);
        EXPECT_EQ(closer.pending_transactions(), 0u);
    }

    // The reply that comes too late finds no transaction.
    log_capture log;
    // The last row timed out, so its id belongs to a transaction that has already been removed.
    const uint64_t late = seq_id_of(channel.packets().back());
    deliver_to_closer(ret_start(late, 0));
    EXPECT_NE(log.text().find(fmt::format("Failed to find transaction for 'ret' packet with seq-id={}", late)),
              std::string::npos);

    EXPECT_EQ(closer.close_handle(8, ipc_rpc::rpc_flag_no_reply), 0);
    EXPECT_EQ(ipc_rpc::impl::read_call_close(channel.packets().back())->flags, ipc_rpc::rpc_flag_no_reply);
}

TEST_F(rpc_caller, replies_handed_over_in_a_cell_are_checked_and_their_slot_given_back)
{
    using namespace ipc_rpc::impl;
    // Both channel objects work on the same shared memory, so the test can act as the peer and
    // also inspect the page directly.
    auto direction = shared_memory_impl::create_anonymous();
    shm_channel incoming(direction); // the caller's side
    shm_channel writer(direction);   // the peer's side
    rpc_caller_instance cell_caller{channel, std::chrono::milliseconds(50)};
    cell_caller.wait_in_reply_cells(incoming);

    // packet hands over a slot the regular way, whatever its content; forged_slot writes a slot
    // number into the cell by hand.
    enum class handing { packet, forged_slot };
    struct case_row {
        const char* what;
        std::function<bytes(uint64_t seq_id)> reply; // what the peer writes into the slot
        handing how;
        int code;
        bytes result;
    };
    const case_row rows[] = {
        {"result", [](uint64_t id) { return ret_start(id, 3, pattern(3)); }, handing::packet, 0, pattern(3)},
        {"error with block", [](uint64_t id) { return ret_err(id, 20, pattern(2)); }, handing::packet, 20, pattern(2)},
        {"another call's reply", [](uint64_t id) { return ret_start(id + 1000, 1, pattern(1)); }, handing::packet, 30,
         {}},
        {"not a reply", [](uint64_t id) { return call_start(id, 0, "fn", 0, {}, 0); }, handing::packet, 30, {}},
        {"packet_size past the slot",
         [](uint64_t id) {
             bytes packet = ret_start(id, 0);
             // The size field at byte 4 now claims 5000 bytes, more than the slot holds, so the
             // caller must check it before reading the block.
             const uint32_t size = 5000;
             std::memcpy(packet.data() + 4, &size, 4);
             return packet;
         },
         handing::packet, 30, {}},
        {"slot number past the slots", [](uint64_t) { return bytes{}; }, handing::forged_slot, 30, {}},
    };
    std::size_t sent = 0;
    for (const case_row& row : rows) {
        SCOPED_TRACE(row.what);
        auto call = std::async(std::launch::async, [&] {
            call_outcome outcome;
            outcome.code = cell_caller.call(0, "fn", {}, outcome.result, 0);
            return outcome;
        });
        ASSERT_TRUE(channel.wait_for(++sent));
        const auto start = read_call_start(channel.packets().at(sent - 1));
        ASSERT_TRUE(start.has_value());
        ASSERT_NE(start->reply_cell, 0u);
        // reply_cell counts from 1, with 0 for no cell, so a value of 1 means index 0.
        const uint32_t cell = start->reply_cell - 1;
        if (row.how == handing::forged_slot) {
            // Slots are numbered 0 to 15, so 16 is the first number outside. It is stored before
            // the state, because the filled state tells the caller that the slot number can be
            // read.
            std::atomic_ref<uint32_t>(direction->page().reply_cells[cell].slot).store(16);
            std::atomic_ref<uint32_t>(direction->page().reply_cells[cell].state).store(cell_state_filled);
            writer.wake_reply_cell(cell);
        } else {
            std::span<std::byte> slot = writer.acquire_send_slot();
            const bytes packet = row.reply(start->seq_id);
            std::memcpy(slot.data(), packet.data(), packet.size());
            // The cell gets the right seq_id even when the packet inside carries another one, so
            // the mismatch can be found only in the packet's own header.
            ASSERT_TRUE(writer.hand_to_reply_cell(cell, start->seq_id, slot));
        }
        const call_outcome outcome = finish(call);
        EXPECT_EQ(outcome.code, row.code);
        EXPECT_EQ(outcome.result, row.result);
        // The counters wrap at 32, and adding 32 keeps the difference from going below zero: with
        // write 3 and read 19 the result is 16, meaning all slots are free. A slot kept after a
        // refused reply would give 15.
        EXPECT_EQ((direction->page().free_write + 32 - direction->page().free_read) % 32, 16u)
            << "the slot went back to the peer";
        EXPECT_EQ(cell_caller.pending_transactions(), 0u);
    }

    // A reply that starts in the cell and goes on in the ring (as the
    // receive thread hands the steps in) completes once its last step is in.
    auto call = std::async(std::launch::async, [&] {
        call_outcome outcome;
        outcome.code = cell_caller.call(0, "fn", {}, outcome.result, 0);
        return outcome;
    });
    ASSERT_TRUE(channel.wait_for(++sent));
    const auto start = read_call_start(channel.packets().at(sent - 1));
    ASSERT_TRUE(start.has_value());
    // One byte more than the first packet carries: 4072 bytes go through the cell and the last one
    // follows as a step.
    const bytes whole = pattern(4073);
    const bytes first = ret_start(start->seq_id, whole.size(), std::span(whole).first(4072));
    std::span<std::byte> slot = writer.acquire_send_slot();
    std::memcpy(slot.data(), first.data(), first.size());
    ASSERT_TRUE(writer.hand_to_reply_cell(start->reply_cell - 1, start->seq_id, slot));
    // The caller gives the slot back once it has taken the start.
    while ((std::atomic_ref<uint32_t>(direction->page().free_write).load() + 32 - direction->page().free_read) % 32 !=
           16)
        std::this_thread::yield();
    // The step is delivered only after the slot has come back, because a step that arrives before
    // its ret_start ends the call with 30.
    const bytes step = ret_step(start->seq_id, 4072, std::span(whole).subspan(4072));
    cell_caller.receive_packet(type_of(step), start->seq_id, step);
    const call_outcome outcome = finish(call);
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.result, whole);
}

} // namespace

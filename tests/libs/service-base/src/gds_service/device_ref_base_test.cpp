// The access bookkeeping of a device reference, against a derived device
// that records what the base asks of it and can refuse to raise its mode:
// the outcome of every request by the other clients attached, the stream
// channel's owner, owner transfer, loss, events and the open/close hooks.
#include "gds_service/device_ref_base.h"

#include "gds_helper/log_capture.h"
#include "gds_helper/logging_fixture.h"
#include "genicam_parser/genicam_error_category.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using gds_service::access_mode;
using gds_service::client_token;
using gds_service::device_event_delivery;

// Stands in for a real camera below the bookkeeping. The base calls the three protected functions,
// and this class writes down their order, so a test can check what the device was asked and when
// the hooks ran.
class recording_device final : public gds_service::device_ref_base {
public:
    recording_device() : device_ref_base("Model (S1)") {}

    // The hooks add to this under a mutex, but the tests read it without one. A test with several
    // threads has to join them before looking here.
    std::vector<std::string> calls;
    // Left empty it means success, so by default the device agrees to each mode. It has no lock,
    // so a test sets it between calls and not while another thread uses the device.
    std::error_code refuse; // returned by set_actual_device_mode when set
    // Atomic, because the hook runs within set_mode and several client threads may call that.
    std::atomic<int> opened{0};
    std::atomic<int> closed{0};

    gds_ipc_interface::device_info get_device_info() const override { return {}; }
    std::string_view get_log_id() const override { return "|Model (S1)|"; }

protected:
    void notify_device_opened() override
    {
        ++opened;
        record("opened");
    }
    void notify_device_closed() override
    {
        ++closed;
        record("closed");
    }
    // The request is recorded before the answer is given, so a refused mode appears in the list as
    // well.
    std::error_code set_actual_device_mode(access_mode mode) override
    {
        record("actual " + std::string(gds_service::access_mode_text(mode)));
        return refuse;
    }

private:
    void record(std::string text)
    {
        std::lock_guard lock(calls_mutex_);
        calls.push_back(std::move(text));
    }
    std::mutex calls_mutex_;
};

// A client is told apart by the token object and not by the name in it: two tokens with the same
// name are two clients. The name is what the owner queries give back.
client_token make_token(std::string name)
{
    return std::make_shared<gds_service::client_ownership_token_base>(gds_service::client_ownership_token_base{std::move(name)});
}

// What the base answers when the access rules forbid a request. The tests use io_error for a
// refusal by the device itself, so that the two can be told apart.
const std::error_code refused = std::make_error_code(std::errc::permission_denied);

TEST(device_ref_base, outcome_of_a_request_by_the_other_clients_attached)
{
    enum class others { none, reader, writer, exclusive };
    struct row {
        others attached;
        access_mode asked;
        std::error_code result;
        access_mode effective_after;
    };
    using enum access_mode;
    // All 16 pairs of four situations and four requests. Exclusive access needs the device to be
    // free of others, and while another client holds it exclusively even a request for none is
    // refused. Otherwise the request succeeds and the device's mode is the highest one held: a
    // reader joining a writer leaves it at write.
    const row rows[] = {
        {others::none, none, {}, none},
        {others::none, read, {}, read},
        {others::none, write, {}, write},
        {others::none, write_exclusive, {}, write_exclusive},
        {others::reader, none, {}, read},
        {others::reader, read, {}, read},
        {others::reader, write, {}, write},
        {others::reader, write_exclusive, refused, read},
        {others::writer, none, {}, write},
        {others::writer, read, {}, write},
        {others::writer, write, {}, write},
        {others::writer, write_exclusive, refused, write},
        {others::exclusive, none, refused, write_exclusive},
        {others::exclusive, read, refused, write_exclusive},
        {others::exclusive, write, refused, write_exclusive},
        {others::exclusive, write_exclusive, refused, write_exclusive},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(static_cast<int>(r.attached)) + " asks " +
                     std::string(gds_service::access_mode_text(r.asked)));
        // A new device for each row, so no attachment is left over from the row before.
        recording_device device;
        const client_token other = make_token("other");
        const client_token client = make_token("client");
        if (r.attached != others::none) {
            const access_mode other_mode = r.attached == others::reader ? read
                                           : r.attached == others::writer ? write
                                                                          : write_exclusive;
            // set_mode returns an error_code, which is false on success, so the ASSERT_FALSE and
            // EXPECT_FALSE checks in these tests mean that the call succeeded.
            ASSERT_FALSE(device.set_mode(other, other_mode));
        }
        EXPECT_EQ(device.set_mode(client, r.asked), r.result);
        EXPECT_EQ(device.get_mode(), r.effective_after);
        // A refused client is not attached at a lower mode; it is not attached at all and reads as
        // none.
        EXPECT_EQ(device.get_client_mode(client), r.result ? none : r.asked);
        // There is an owner's name only while somebody holds the device exclusively. A reader or
        // writer is not named, even when it is the only client.
        EXPECT_EQ(device.get_access_owner_name(),
                  r.effective_after == write_exclusive
                      ? (r.attached == others::exclusive ? std::string("other") : std::string("client"))
                      : std::string());
    }
}

TEST(device_ref_base, device_mode_follows_the_highest_client_and_hooks_the_first_and_last)
{
    recording_device device;
    const client_token a = make_token("a");
    const client_token b = make_token("b");

    EXPECT_FALSE(device.set_mode(a, access_mode::none)); // idle stays idle: no call at all
    EXPECT_TRUE(device.calls.empty());

    EXPECT_FALSE(device.set_mode(a, access_mode::write));
    EXPECT_FALSE(device.set_mode(b, access_mode::write)); // same mode: the device is not asked
    EXPECT_FALSE(device.set_mode(b, access_mode::write));
    // Client b still writes, so the highest mode stays at write and the device is not asked.
    EXPECT_FALSE(device.set_mode(a, access_mode::none));
    EXPECT_FALSE(device.set_mode(b, access_mode::read)); // lowers the device to read
    // Possible because a left above and b is now the only client attached.
    EXPECT_FALSE(device.set_mode(b, access_mode::write_exclusive));
    EXPECT_FALSE(device.set_mode(b, access_mode::write)); // the holder lowers: others may attach again
    EXPECT_EQ(device.get_access_owner_name(), "");
    // A reader beside the writer b does not change the highest mode, so neither this call nor the
    // next one reaches the device.
    EXPECT_FALSE(device.set_mode(a, access_mode::read));
    EXPECT_FALSE(device.set_mode(a, access_mode::none));
    EXPECT_FALSE(device.set_mode(b, access_mode::none)); // the last leaves: closed
    EXPECT_FALSE(device.set_mode(a, access_mode::read)); // and opened again

    // Twelve calls of set_mode lead to six requests to the device. The order matters as well: the
    // mode is set before "opened" is reported, and it is already none when "closed" is reported.
    EXPECT_EQ(device.calls, (std::vector<std::string>{"actual write", "opened", "actual read",
                                                      "actual write_exclusive", "actual write", "actual none",
                                                      "closed", "actual read", "opened"}));
}

// What only the callers holding nobody else's share of the device may do
// (a reset): allowed when nobody holds it, or when they hold it with write
// access and nobody else holds it; checked and done under the device mutex,
// so a client attaching meanwhile waits until the act is done.
TEST(device_ref_base, an_act_for_the_only_writer_is_checked_together_with_attaching_clients)
{
    const client_token caller = make_token("caller");
    const client_token other = make_token("other");
    struct row {
        const char* name;
        access_mode caller_mode;
        access_mode other_mode;
        bool runs;
    };
    // The rows separate the two conditions. "The caller only reads" fails for lack of write access
    // although nobody else is there; "the caller writes, another reads" fails because of the other
    // client although the caller could write.
    for (const row& r : {row{"nobody holds it", access_mode::none, access_mode::none, true},
                         row{"the caller writes", access_mode::write, access_mode::none, true},
                         row{"the caller holds it alone", access_mode::write_exclusive, access_mode::none, true},
                         row{"the caller only reads", access_mode::read, access_mode::none, false},
                         row{"another reads", access_mode::none, access_mode::read, false},
                         row{"the caller writes, another reads", access_mode::write, access_mode::read, false}}) {
        SCOPED_TRACE(r.name);
        recording_device device;
        ASSERT_FALSE(device.set_mode(caller, r.caller_mode));
        if (r.other_mode != access_mode::none) {
            ASSERT_FALSE(device.set_mode(other, r.other_mode));
        }
        bool ran = false;
        // The callers are passed as a list of tokens. On success the act's own error code becomes
        // the result; on a refusal the act must not run at all, which is what the flag is for.
        const std::error_code result = device.run_if_held_only_by_writer(std::vector{caller}, [&] {
            ran = true;
            return std::error_code();
        });
        EXPECT_EQ(ran, r.runs);
        EXPECT_EQ(result, r.runs ? std::error_code() : refused);
    }

    recording_device device;
    std::promise<void> entered;
    std::promise<void> leave;
    std::atomic<bool> acting{false};
    // The second half checks the locking. The act stays inside until the test lets it go, and an
    // empty list of callers is enough here because nobody holds the device.
    std::thread act([&] {
        (void)device.run_if_held_only_by_writer({}, [&] {
            acting = true;
            entered.set_value();
            leave.get_future().wait();
            acting = false;
            return std::error_code();
        });
    });
    // The other client must not start before the act is inside. If it attached first, the act
    // would be refused, "entered" would never be set and the test would hang.
    entered.get_future().wait();
    auto attached = std::async(std::launch::async, [&] {
        const std::error_code result = device.set_mode(other, access_mode::read);
        // If set_mode returned while the act was still inside, acting would be true here and the
        // result false.
        return !result && !acting.load();
    });
    // Still waiting after 50 ms, so the attaching client is held up. A thread that was merely slow
    // to start would look the same, which is why the value of acting is checked too.
    EXPECT_EQ(attached.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    leave.set_value();
    act.join();
    EXPECT_TRUE(attached.get()) << "the client attached while the act ran";
}

TEST(device_ref_base, a_refused_raise_changes_nothing_and_a_refused_lowering_still_counts)
{
    recording_device device;
    const client_token a = make_token("a");
    device.refuse = std::make_error_code(std::errc::io_error);
    // The device's own error comes back to the client unchanged. As the raise failed, the client
    // is not attached and the opened hook does not run.
    EXPECT_EQ(device.set_mode(a, access_mode::write), std::errc::io_error);
    EXPECT_EQ(device.get_mode(), access_mode::none);
    EXPECT_EQ(device.get_client_mode(a), access_mode::none);
    EXPECT_EQ(device.opened, 0);

    device.refuse = {};
    ASSERT_FALSE(device.set_mode(a, access_mode::write));
    device.refuse = std::make_error_code(std::errc::io_error);
    // The device fails here as well, yet the call succeeds: a client that leaves is let go
    // whatever the device answers. The mode becomes none and the closed hook runs, so a device
    // that no longer responds cannot keep a client attached.
    EXPECT_FALSE(device.set_mode(a, access_mode::none));
    EXPECT_EQ(device.get_mode(), access_mode::none);
    EXPECT_EQ(device.closed, 1);
}

TEST(device_ref_base, stream_channel_has_one_owner_with_write_access)
{
    recording_device device;
    const client_token a = make_token("a");
    const client_token b = make_token("b");
    const client_token reader = make_token("reader");
    // Two clients may hold write access side by side, but the stream channel goes to only one of
    // them. That is what the rows below are about.
    ASSERT_FALSE(device.set_mode(a, access_mode::write));
    ASSERT_FALSE(device.set_mode(b, access_mode::write));
    ASSERT_FALSE(device.set_mode(reader, access_mode::read));

    struct row {
        const char* name;
        const client_token* token;
        std::error_code result;
        const char* owner_after;
    };
    // The rows run in this order on the same device and build on each other: the last two need a
    // to own the channel already. Asking again as the owner succeeds and changes nothing.
    const row rows[] = {
        {"reader_refused", &reader, refused, ""},
        {"first_writer_acquires", &a, {}, "a"},
        {"owner_again", &a, {}, "a"},
        {"second_writer_refused", &b, refused, "a"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(device.acquire_stream_channel_ownership(*r.token), r.result);
        EXPECT_EQ(device.get_stream_channel_owner_name(), r.owner_after);
    }
    EXPECT_TRUE(device.has_stream_channel_owner());

    device.release_stream_channel_ownership(b); // not the owner: nothing changes
    // An empty token is nobody's, so this must not release a's channel either.
    device.release_stream_channel_ownership({});
    EXPECT_EQ(device.get_stream_channel_owner_name(), "a");

    // Dropping to read gives the channel up first; asking again names the 'read' access.
    ASSERT_FALSE(device.set_mode(a, access_mode::read));
    EXPECT_FALSE(device.has_stream_channel_owner());
    EXPECT_EQ(device.acquire_stream_channel_ownership(a), refused);
    // b kept its write access throughout, so it can take the channel as soon as a has lost it.
    EXPECT_FALSE(device.acquire_stream_channel_ownership(b));
    device.release_stream_channel_ownership(b);
    EXPECT_FALSE(device.has_stream_channel_owner());
}

TEST(device_ref_base, owner_transfer_moves_attachment_and_exclusive_holding)
{
    recording_device device;
    const client_token from = make_token("from");
    const client_token to = make_token("to");
    const client_token stranger = make_token("stranger");
    ASSERT_FALSE(device.set_mode(from, access_mode::write_exclusive));
    // Someone who is not attached has nothing to hand over. The refusal leaves the holder in
    // place, as the next transfer still works from the same client.
    EXPECT_EQ(device.transfer_owner(stranger, to), refused);
    // The mode and the exclusive holding move together in one step, and the old client ends up
    // with none.
    EXPECT_FALSE(device.transfer_owner(from, to));
    EXPECT_EQ(device.get_access_owner_name(), "to");
    EXPECT_EQ(device.get_client_mode(to), access_mode::write_exclusive);
    EXPECT_EQ(device.get_client_mode(from), access_mode::none);

    // The new owner has exclusive access, so nothing but the stream channel can be the reason for
    // the refusal that follows.
    ASSERT_FALSE(device.acquire_stream_channel_ownership(to));
    EXPECT_EQ(device.transfer_owner(to, from), refused); // the stream channel is owned
}

TEST(device_ref_base, lost_device_refuses_every_mode_change_and_listeners_hear_of_it)
{
    recording_device device;
    const client_token a = make_token("a");
    ASSERT_FALSE(device.set_mode(a, access_mode::write));
    int calls = 0;
    bool lost_when_called = false;
    // The number is the key under which a listener is added and later removed. This listener also
    // removes itself while the listeners are being called, which must not keep the second one from
    // being called.
    device.device_lost_listeners().add(1, [&] {
        ++calls;
        // The device must already count as lost when its listeners hear of it, so that a listener
        // asking is_lost() gets the right answer.
        lost_when_called = device.is_lost();
        device.device_lost_listeners().remove(1); // deferred to the end of this pass
    });
    device.device_lost_listeners().add(2, [&] { ++calls; });
    device.notify_device_lost();
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(lost_when_called);
    // The first listener is gone and the second is still registered.
    EXPECT_EQ(device.device_lost_listeners().size(), 1u);

    // Even giving up access is refused, with the error for a lost device. The bookkeeping
    // therefore stays as it was: a still counts as a writer and the closed hook does not run.
    EXPECT_EQ(device.set_mode(a, access_mode::none), GenICam::make_error_code(GenICam::errors::device_lost));
    EXPECT_EQ(device.get_mode(), access_mode::write);
    EXPECT_EQ(device.closed, 0);
}

TEST(device_ref_base, events_reach_every_listener_whole_in_order_sharing_their_bytes)
{
    recording_device device;
    std::vector<device_event_delivery::shared_event> first;
    std::vector<device_event_delivery::shared_event> second;
    device.device_event_listeners().add(1, [&](const device_event_delivery::shared_event& e) { first.push_back(e); });
    device.device_event_listeners().add(2, [&](const device_event_delivery::shared_event& e) { second.push_back(e); });
    device.notify_device_event({0x9001, 0, 77, {1, 2, 3}});
    // The short form takes only an id and a timestamp; the comparison below shows that the other
    // number is 0 and the data empty.
    device.raise_device_event(0x42, 5);
    // Raising an event does not wait for its delivery, so the vectors may be read only after this
    // call. They have no lock of their own.
    device.wait_device_events_delivered();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0]->data, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(*first[1], (gds_ipc_interface::device_event_entry{0x42, 0, 5, {}}));
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0], first[0]); // one copy of the bytes for every listener
    EXPECT_EQ(second[1], first[1]);
}

// Whoever raises an event (the USB event thread, which completes every
// camera's transfers) never waits for the listeners, however long they take
// (one per object clients opened, thousands of them); events that pile up
// meanwhile keep the queue's bounds, in count and in bytes, oldest dropped
// first.
TEST(device_ref_base, raising_an_event_never_waits_for_a_listener_and_the_waiting_events_stay_bounded)
{
    struct row {
        const char* name;
        std::uint64_t later;         // events raised while the listener holds the first
        std::size_t payload;         // bytes of each
        std::uint64_t kept;          // of them, the newest that reach the listener
        const char* warning_dropped; // "the oldest N went" of the first drop
    };
    constexpr std::size_t large = 60 * 1024;
    // How many of the large events fit into the bytes bound, rounded down. The size of one comes
    // from queued_bytes, so the expectation follows if the way an event is counted changes.
    const std::uint64_t large_kept =
        device_event_delivery::max_pending_bytes /
        device_event_delivery::queued_bytes({0x42, 0, 0, std::vector<std::uint8_t>(large)});
    // In the count row one event too many drops 512 at once. In the bytes row each event that no
    // longer fits pushes out just the oldest, so the first warning speaks of 1. The event that the
    // listener is holding has left the queue and does not count in either row.
    const row rows[] = {
        // One more than the queue holds makes it drop its oldest half.
        {"count", device_event_delivery::max_pending + 1, 0,
         device_event_delivery::max_pending + 1 - device_event_delivery::dropped_at_once, "512"},
        // Camera events of up to 64 KiB each: the bytes bound the queue first.
        {"bytes", 40, large, large_kept, "1"},
    };
    // The warning about dropped events is part of what is checked, so the level has to let
    // warnings through.
    const auto logging = set_up_quiet_logging(gds_helper::log::level::warn);
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        log_capture capture;
        recording_device device;
        std::promise<void> entered;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::mutex seen_mutex;
        std::vector<std::uint64_t> seen;
        device.device_event_listeners().add(1, [&](const device_event_delivery::shared_event& e) {
            {
                // The lock ends with this block, before the listener starts to wait, so the mutex
                // is not held while it is blocked.
                std::lock_guard lock(seen_mutex);
                seen.push_back(e->timestamp);
            }
            // Only the first event, with timestamp 0, blocks the listener; the later ones are just
            // noted down.
            if (e->timestamp == 0) {
                entered.set_value();
                released.wait();
            }
        });
        // Raised from a thread of its own, so that a raise that does wait shows up as a timeout
        // below and does not stop the test itself.
        auto raising = std::async(std::launch::async, [&] {
            device.raise_device_event(0x42, 0);
            // Without this wait the first event could still be in the queue while the others
            // arrive; it would then count against the bounds and might itself be dropped.
            entered.get_future().wait(); // the listener holds the first one now
            for (std::uint64_t i = 1; i <= r.later; ++i)
                device.notify_device_event({0x42, 0, i, std::vector<std::uint8_t>(r.payload, 0xA5)});
        });
        const bool returned = raising.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        // Has to come before the ASSERT. If the test left early with the listener still blocked,
        // the future from std::async would wait in its destructor for a thread that can no longer
        // finish.
        release.set_value();
        ASSERT_TRUE(returned) << "raising waited for the listener";
        device.wait_device_events_delivered();
        std::lock_guard lock(seen_mutex);
        // The first event, held by the listener all along, plus the newest ones that stayed in the
        // queue.
        ASSERT_EQ(seen.size(), 1 + r.kept);
        EXPECT_EQ(seen[0], 0u);
        // The numbers must run on without a gap to the last event raised. In the count row 1025
        // were raised and 513 kept, so they go from 1025 - 513 + 1 = 513 up to 1025.
        for (std::uint64_t i = 0; i < r.kept; ++i)
            ASSERT_EQ(seen[1 + i], r.later - r.kept + 1 + i);
        EXPECT_NE(capture.text().find(std::string("warning|A camera's device objects took its events slower than "
                                                  "they came: the oldest ") +
                                      r.warning_dropped + " went."),
                  std::string::npos)
            << capture.text();
    }
}

TEST(device_ref_base, token_names)
{
    // An empty token still gets a text, so a message about an unknown caller does not show a
    // blank.
    EXPECT_EQ(gds_service::token_name({}), "client_id = 0x0");
    EXPECT_EQ(gds_service::token_name(make_token("cam-client")), "cam-client");
    // Outside an RPC call the caller has no name; two such tokens stay two clients.
    const client_token first = gds_service::make_client_ownership_token();
    const client_token second = gds_service::make_client_ownership_token();
    EXPECT_EQ(first->client_name, "");
    EXPECT_NE(first, second);
    // A value that is none of the modes gives an empty text.
    EXPECT_EQ(gds_service::access_mode_text(static_cast<access_mode>(9)), "");
}

// Many clients attaching and leaving at once: the invariants hold after
// every call and the hooks alternate, opened first.
TEST(device_ref_base, concurrent_clients_keep_the_bookkeeping_whole)
{
    recording_device device;
    constexpr int thread_count = 4;
    constexpr int rounds = 300;
    std::vector<std::jthread> threads;
    for (int t = 0; t < thread_count; ++t) {
        // t is captured by value: the loop changes it while the threads already started are still
        // running.
        threads.emplace_back([&device, t] {
            const client_token token = make_token("client" + std::to_string(t));
            for (int i = 0; i < rounds; ++i) {
                // Each thread walks through the values 0 to 3 over and over, starting at its own
                // number, so that different requests meet. Whether one is refused depends on the
                // timing, so the result is ignored and only the state at the end is judged.
                const auto mode = static_cast<access_mode>((i + t) % 4);
                (void)device.set_mode(token, mode);
                // Succeeds only when this client got write access and the channel is free. It is
                // given back at once, so that the other threads get their turn.
                if (device.acquire_stream_channel_ownership(token) == std::error_code())
                    device.release_stream_channel_ownership(token);
                (void)device.set_mode(token, access_mode::none);
            }
        });
    }
    // Destroying a jthread joins it. From here on no hook can run, so the list of calls can be
    // read without its lock.
    threads.clear(); // joins
    EXPECT_EQ(device.get_mode(), access_mode::none);
    EXPECT_FALSE(device.has_stream_channel_owner());
    EXPECT_EQ(device.get_access_owner_name(), "");
    // Each thread ends every round with none, so each opening must have been matched by a closing.
    EXPECT_EQ(device.opened.load(), device.closed.load());
    // last_open is 0 while the device is closed and 1 while it is open. Two "opened" in a row fail
    // at the second, and so does a "closed" that comes first. The "actual" entries in between are
    // passed over.
    for (std::size_t i = 0, last_open = 0; i < device.calls.size(); ++i) {
        if (device.calls[i] == "opened" || device.calls[i] == "closed") {
            const bool is_open = device.calls[i] == "opened";
            EXPECT_EQ(is_open, last_open == 0) << "hooks out of order at " << i;
            last_open = is_open ? 1 : 0;
        }
    }
}

} // namespace

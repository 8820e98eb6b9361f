// The handle map: handles never given twice, weak entries, type ids, dead entries, the
// call gate of a handle's close, the dump.
#include "gentl_producer/ApiTrace.h"
#include "gentl_producer/HandleMap.h"

#include "stub_modules.h"
#include "trace_capture.h"

#include <fmt/format.h>
#include <spdlog/logger.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace GenTL::Producer;
using gentl_test::stub_device;
using gentl_test::stub_interface;

// A handle target whose life is ruled by `owner`: lets a test put a dead
// and a live object at one address, as when memory is reused.
std::shared_ptr<IHandleTarget> aliased(IHandleTarget& target, const std::shared_ptr<int>& owner)
{
    // The aliasing constructor shares the count of `owner` but points at `target`, and it never
    // deletes the target. A weak reference made from it expires when the last share of `owner`
    // goes, even though the target's storage is still there.
    return std::shared_ptr<IHandleTarget>(owner, &target);
}

// Checks both directions of the mapping: the object reports its handle through handle_of, and find
// turns the handle back into the object and its type number. Device is 6 here and Interface is 5
// further down, so changing those enum values breaks these tests.
TEST(handle_map, add_gives_a_new_number_never_the_address_and_the_object_keeps_it)
{
    HandleMap map;
    auto device = std::make_shared<stub_device>();
    EXPECT_EQ(HandleMap::handle_of(*device), nullptr) << "no handle before the first add";
    void* handle = map.add("device", device, HandleType::Device);
    EXPECT_NE(handle, nullptr);
    // The comparison uses the IHandleTarget base pointer, since that is the address the map is
    // given and it may differ from the address of the whole object.
    EXPECT_NE(handle, static_cast<IHandleTarget*>(device.get()));
    EXPECT_EQ(HandleMap::handle_of(*device), handle);
    const auto [found, type] = map.find(handle);
    EXPECT_EQ(found.get(), device.get());
    EXPECT_EQ(type, 6);

    HandleMap other; // another map (a new GCInitLib) never gives an old number either
    auto second = std::make_shared<stub_device>();
    void* later = other.add("second", second, HandleType::Device);
    EXPECT_NE(later, handle);
}

TEST(handle_map, a_value_never_handed_out_gives_nothing_and_type_zero)
{
    HandleMap map;
    // A real address that was never added. The map has to answer from its own entries and must not
    // treat the value as a pointer to a target.
    int unrelated = 0;
    const auto [found, type] = map.find(&unrelated);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(type, 0);
}

TEST(handle_map, a_dead_object_gives_an_empty_reference_with_its_type)
{
    HandleMap map;
    auto device = std::make_shared<stub_device>();
    void* handle = map.add("device", device, HandleType::Device);
    // Drops the only strong reference. The map does not keep its objects alive, so from here find
    // gives null, yet the type is still known because it is stored in the entry.
    device.reset();
    const auto [found, type] = map.find(handle);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(type, 6);
    EXPECT_EQ(map.size(), 1u) << "the entry stays until removed";
}

TEST(handle_map, the_same_object_added_twice_has_two_handles)
{
    // Entries are keyed by handle and not by object, so removing the first handle must leave the
    // second one working.
    HandleMap map;
    auto iface = std::make_shared<stub_interface>();
    void* first = map.add("first", iface, HandleType::Interface);
    void* second = map.add("second", iface, HandleType::Interface);
    EXPECT_NE(first, second);
    EXPECT_EQ(HandleMap::handle_of(*iface), second) << "the object keeps its newest handle";
    EXPECT_EQ(map.size(), 2u);
    map.remove(first);
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(map.find(first).first, nullptr);
    EXPECT_EQ(map.find(second).first, iface);
    map.remove(first);
    EXPECT_EQ(map.size(), 1u) << "removing what is not there does nothing";
    map.remove(second);
    EXPECT_EQ(map.size(), 0u);
}

TEST(handle_map, a_new_object_at_a_reused_address_gets_another_handle)
{
    HandleMap map;
    stub_device storage;
    auto old_owner = std::make_shared<int>(1);
    auto new_owner = std::make_shared<int>(2);

    // The temporary pointer is gone after this statement, but old_owner still holds the count, so
    // the entry stays live until old_owner is reset below.
    void* old_handle = map.add("old", aliased(storage, old_owner), HandleType::Device);
    // Kept in a variable because find's result is compared with it later; new_owner also keeps
    // this second object alive to the end of the test.
    auto live = aliased(storage, new_owner);
    void* new_handle = map.add("new", live, HandleType::Interface);
    ASSERT_NE(old_handle, new_handle);
    old_owner.reset(); // the first object dies without its entry being removed

    const auto [found, type] = map.find(new_handle);
    EXPECT_EQ(found, live);
    EXPECT_EQ(type, 5);
    // Both entries refer to the same address, so a lookup by address would return the new object
    // here. The old handle must give null with its own type, 6, and not the 5 of the new entry.
    const auto [stale, stale_type] = map.find(old_handle);
    EXPECT_EQ(stale, nullptr) << "the old handle never names the new object";
    EXPECT_EQ(stale_type, 6);
    EXPECT_EQ(map.enter(old_handle).target, nullptr);

    map.remove(new_handle);
    EXPECT_EQ(map.find(new_handle).first, nullptr);
}

TEST(handle_map, a_stale_handle_never_reaches_the_object_opened_again)
{
    HandleMap map;
    // The object stays alive through all rounds, so a stale handle cannot be refused because its
    // target died. It must be refused because its own entry was closed.
    auto stream = std::make_shared<stub_device>(); // one object opened again and again, as a device's stream
    std::vector<void*> closed;
    for (int round = 0; round < 5; ++round) {
        void* handle = map.add("stream", stream, HandleType::DataStream);
        // Checks every handle closed so far against the currently open one: none in round 0, four
        // in round 4.
        for (void* old : closed) {
            EXPECT_EQ(map.enter(old).target, nullptr) << "round " << round;
            EXPECT_FALSE(map.has_live_entry(old)) << "round " << round;
        }
        HandleMap::Entered entered = map.enter(handle);
        EXPECT_EQ(entered.target, stream) << "round " << round;
        // Gives up this thread's call before the close, so the close runs from outside any call.
        // Closing from inside a call has its own tests below.
        entered = {};
        EXPECT_TRUE(map.close(handle));
        EXPECT_FALSE(map.close(handle)) << "a closed handle is gone";
        closed.push_back(handle);
    }
    EXPECT_EQ(map.size(), 0u);
}

TEST(handle_map, find_unlocked_finds_the_entry_of_the_handle)
{
    HandleMap map;
    stub_device storage;
    auto dead_owner = std::make_shared<int>(1);
    auto live_owner = std::make_shared<int>(2);
    // Two entries for one address, added in this order so that the object's newest handle belongs
    // to the live one.
    void* dead = map.add("dead", aliased(storage, dead_owner), HandleType::Device);
    map.add("live", aliased(storage, live_owner), HandleType::Device);
    dead_owner.reset();
    // Taken before find_unlocked, which leaves the locking to its caller, and held to the end of
    // the test because the returned pointers refer to entries inside the map.
    const auto lock = map.lock_shared();
    const HandleMap::Entry* entry = map.find_unlocked(HandleMap::handle_of(storage));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->name, "live");
    // The lookup does not test whether the target is still alive: an entry whose object has died
    // is returned as well, and the caller has to check for that.
    const HandleMap::Entry* old = map.find_unlocked(dead);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->name, "dead");
}

/// A call of another thread on the handle, inside its gate until let go.
class held_call {
public:
    // Returns only after the other thread has tried to enter, so a test can read entered() at
    // once. The latch also orders the write of entered_ before that read. The map is captured by
    // reference and must outlive this object.
    held_call(HandleMap& map, void* handle)
        : thread_([this, &map, handle] {
              HandleMap::Entered entered = map.enter(handle);
              entered_ = entered.target != nullptr;
              inside_.count_down();
              // `entered` stays in scope while the thread blocks here, and that is what keeps the
              // call inside the gate. It leaves when the lambda returns.
              leave_.get_future().wait();
          })
    {
        inside_.wait();
    }
    // Also covers a test that ends early on a failed ASSERT: destroying a std::thread that is
    // still joinable would terminate the process.
    ~held_call() { let_go(); }
    held_call(const held_call&) = delete;
    held_call& operator=(const held_call&) = delete;

    bool entered() const noexcept { return entered_; }
    /// The call returns; back when its thread has ended.
    void let_go()
    {
        // Makes a second call harmless. The destructor calls this again after a test has let go,
        // and setting the promise twice would throw.
        if (!thread_.joinable())
            return;
        leave_.set_value();
        thread_.join();
    }

private:
    std::latch inside_{1};
    std::promise<void> leave_;
    bool entered_ = false;
    std::thread thread_; // last: it starts once the members it uses exist
};

// The order is fixed by latches and not by timing: the call is inside before the closer starts,
// and the gate is shut before the main thread goes on.
TEST(handle_map_close, waits_for_the_call_inside_and_refuses_new_ones)
{
    HandleMap map;
    auto device = std::make_shared<stub_device>();
    void* handle = map.add("device", device, HandleType::Device);
    held_call call(map, handle);
    ASSERT_TRUE(call.entered());

    std::atomic<bool> closed{false};
    std::latch woken(1);
    // The close needs a thread of its own, because it blocks until the held call leaves and this
    // thread is the one that lets it go.
    std::thread closer([&] {
        EXPECT_TRUE(map.close(handle, [&] { woken.count_down(); }));
        closed = true;
    });
    woken.wait();
    // The gate is shut before the wake runs: no new call gets in.
    EXPECT_EQ(map.enter(handle).target, nullptr);
    // Cannot fail by chance: the held call leaves only at let_go below, so a close that waits
    // properly cannot have returned yet.
    EXPECT_FALSE(closed.load()) << "the close waits while a call is inside";
    call.let_go();
    closer.join();
    EXPECT_TRUE(closed.load());
    EXPECT_EQ(map.size(), 0u);
    EXPECT_FALSE(map.close(handle)) << "a second close finds nothing";
}

TEST(handle_map_close, from_inside_a_call_on_the_same_handle_does_not_wait_for_itself)
{
    HandleMap map;
    auto stream = std::make_shared<stub_device>();
    void* handle = map.add("stream", stream, HandleType::DataStream);
    // Runs on its own thread so that a close waiting for itself shows up as a timeout instead of
    // blocking the test's thread at once.
    auto outcome = std::async(std::launch::async, [&] {
        HandleMap::Entered entered = map.enter(handle);
        HandleMap::Entered nested = map.enter(handle);
        // The thread counts twice in the gate here, and close must discount both calls.
        // Discounting only one would leave it waiting for the other, which cannot end before close
        // returns.
        return entered.target != nullptr && nested.target != nullptr && map.close(handle);
    });
    ASSERT_EQ(outcome.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the close waited for itself";
    EXPECT_TRUE(outcome.get());
    EXPECT_EQ(map.enter(handle).target, nullptr);
}

// Each closer is itself a call inside the gate. If each waited for all calls but its own, they
// would wait for each other without end.
TEST(handle_map_close, two_closers_from_inside_calls_on_the_same_handle_do_not_wait_for_each_other)
{
    HandleMap map;
    auto stream = std::make_shared<stub_device>();
    void* handle = map.add("stream", stream, HandleType::DataStream);
    std::latch both_inside(2);
    const auto close_from_inside = [&] {
        HandleMap::Entered own = map.enter(handle);
        // Holds both threads until each has entered. Otherwise one could finish its close before
        // the other got in, and the second enter would be refused.
        both_inside.arrive_and_wait();
        return own.target != nullptr && map.close(handle);
    };
    auto first = std::async(std::launch::async, close_from_inside);
    auto second = std::async(std::launch::async, close_from_inside);
    ASSERT_EQ(first.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the closers wait for each other";
    ASSERT_EQ(second.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the closers wait for each other";
    // Both closes report success, unlike a second close made after the first has ended, which
    // returns false.
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    // Both futures are done, so both calls have left the gate and the entry has gone with them.
    EXPECT_EQ(map.size(), 0u);
}

TEST(handle_map_close, from_inside_a_call_still_waits_for_the_calls_of_other_threads)
{
    HandleMap map;
    auto stream = std::make_shared<stub_device>();
    void* handle = map.add("stream", stream, HandleType::DataStream);
    held_call other(map, handle);
    ASSERT_TRUE(other.entered());
    // Released by close's callback once the gate is shut, so the wait below measures a close that
    // is under way and not a thread that has yet to start.
    std::latch shut(1);
    auto closed = std::async(std::launch::async, [&] {
        HandleMap::Entered own = map.enter(handle);
        return own.target != nullptr && map.close(handle, [&] { shut.count_down(); });
    });
    shut.wait();
    // The short wait cannot fail a correct map on a slow machine, since the other call stays
    // inside until let_go. A close that returned too soon would show as ready.
    EXPECT_EQ(closed.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "the close went on while another thread's call was inside";
    other.let_go();
    EXPECT_TRUE(closed.get());
    EXPECT_EQ(map.size(), 0u) << "the entry goes once the closer's own call has left too";
}

TEST(call_gate, a_thread_inside_too_many_gates_is_refused_rather_than_left_uncounted)
{
    std::vector<std::unique_ptr<CallGate>> gates;
    // One gate more than a thread may be inside at once; the loop below fills the limit and leaves
    // the last gate as the one to be refused.
    for (uint32_t index = 0; index <= CallGate::max_gates_per_thread; ++index)
        gates.push_back(std::make_unique<CallGate>());
    for (uint32_t index = 0; index < CallGate::max_gates_per_thread; ++index)
        ASSERT_TRUE(gates[index]->enter()) << index;
    EXPECT_FALSE(gates.back()->enter()) << "an uncounted call would make a close from inside it wait for itself";
    EXPECT_TRUE(gates.front()->enter()) << "a gate the thread is inside already takes a nested call";
    // Undoes only the nested call, so this thread is still inside the front gate once, from the
    // loop above, when the gate is shut.
    gates.front()->leave();
    gates.front()->shut();
    // False means that calls are still inside but they are the caller's own, so the caller must
    // not expect the gate to be empty.
    EXPECT_FALSE(gates.front()->wait_until_left()) << "only the thread's own call is inside, and it does not wait";
    // Includes the shut front gate: a call that entered before the shut still has to leave.
    for (uint32_t index = 0; index < CallGate::max_gates_per_thread; ++index)
        gates[index]->leave();
    EXPECT_TRUE(gates.back()->enter()) << "room again once the calls have left";
    gates.back()->leave();
}

TEST(handle_map_close, a_second_closer_waits_for_the_same_calls)
{
    HandleMap map;
    auto device = std::make_shared<stub_device>();
    void* handle = map.add("device", device, HandleType::Device);
    held_call call(map, handle);
    std::latch first_shut(1);
    std::atomic<int> done{0};
    std::thread first([&] {
        // The latch opens once the gate is shut, so the second close is certain to arrive at a
        // gate already shut by the first.
        map.close(handle, [&] { first_shut.count_down(); });
        ++done;
    });
    first_shut.wait();
    std::thread second([&] {
        map.close(handle);
        ++done;
    });
    // Gives the second closer time to reach its wait. If it has not got there the check still
    // passes, so a slow machine weakens the test but does not break it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(done.load(), 0) << "neither close ends before the call inside";
    call.let_go();
    first.join();
    second.join();
    EXPECT_EQ(done.load(), 2);
}

// The dump writes to the loggers set for the whole process. SetUp points the first one at the
// capture, and TearDown clears it before the capture member is destroyed, so nothing logs to it
// afterwards.
class handle_map_dump : public ::testing::Test {
protected:
    void SetUp() override { set_loggers(capture.logger(), nullptr); }
    void TearDown() override { set_loggers(nullptr, nullptr); }

    // The pattern gives the level and then the message, which is why each expected line starts
    // with "warning".
    gentl_test::trace_capture capture{"general", 0, "%l %v"};
};

TEST_F(handle_map_dump, lists_live_and_dead_entries_and_counts_them)
{
    HandleMap map;
    auto first = std::make_shared<stub_device>();
    auto second = std::make_shared<stub_interface>();
    auto third = std::make_shared<stub_device>();
    void* first_handle = map.add("device", first, HandleType::Device);
    void* second_handle = map.add("interface", second, HandleType::Interface);
    map.add("stream", third, HandleType::DataStream);
    // The map's entry outlives its object. The dump still counts it but prints "(dead)" in place
    // of a handle.
    third.reset();

    EXPECT_EQ(dump_handle_map(map), 3u);
    const std::vector<std::string> expected{
        "warning 3 handles left alive:",
        fmt::format("warning   device @ {}", fmt::ptr(first_handle)),
        fmt::format("warning   interface @ {}", fmt::ptr(second_handle)),
        "warning   stream (dead)",
    };
    EXPECT_EQ(capture.lines(), expected);
}

TEST_F(handle_map_dump, an_empty_map_logs_nothing)
{
    HandleMap map;
    EXPECT_EQ(dump_handle_map(map), 0u);
    EXPECT_TRUE(capture.lines().empty());
}

TEST_F(handle_map_dump, counts_even_when_the_logger_is_above_warning)
{
    // With the level at err the warnings are dropped, but the returned count must not depend on
    // whether anything was logged.
    capture.logger()->set_level(spdlog::level::err);
    HandleMap map;
    auto device = std::make_shared<stub_device>();
    map.add("device", device, HandleType::Device);
    EXPECT_EQ(dump_handle_map(map), 1u);
    EXPECT_TRUE(capture.lines().empty());
}

} // namespace

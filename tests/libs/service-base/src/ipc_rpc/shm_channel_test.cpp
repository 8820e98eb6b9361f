// One packet-channel direction in one process: golden control page, ring discipline, notifications, closing,
// hostile ring contents and reply cells.
#include "ipc_rpc/linux/shm_channel.h"

#include "support/ipc_rpc/golden_bytes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <regex>
#include <chrono>
#include <thread>

#include <unistd.h>

namespace {

using namespace ipc_rpc::impl;

uint32_t wake_count(const wake_word& word)
{
    return std::atomic_ref<const uint32_t>(word.sequence).load();
}

uint32_t free_slot_count(const shm_control_page& page)
{
    return (page.free_write + shm_ring_entries - page.free_read) % shm_ring_entries;
}

std::span<const std::byte> page_bytes(const shared_memory_impl& direction)
{
    return {reinterpret_cast<const std::byte*>(&direction.page()), shm_control_page_size};
}

/// Writes a one-byte marker at the start of a slot and publishes it.
void push_marked(shm_channel& channel, uint8_t marker)
{
    std::span<std::byte> slot = channel.acquire_send_slot();
    ASSERT_EQ(slot.size(), 4096u);
    slot[0] = std::byte{marker};
    ASSERT_TRUE(channel.push_packet(slot));
}

TEST(shm_channel, a_new_direction_matches_the_golden_control_page)
{
    auto direction = shared_memory_impl::create_recv("orv_test");
    EXPECT_TRUE(std::regex_match(direction->name(),
                                 std::regex("orv_test_recv_[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")));
    EXPECT_EQ(ipc_rpc_test::to_hex(page_bytes(*direction).first(384)),
              ipc_rpc_test::to_hex(ipc_rpc_test::fresh_control_page_prefix()));
    // The wake words (384 and 448) and everything after them start at zero.
    const auto rest = page_bytes(*direction).subspan(384);
    EXPECT_TRUE(std::all_of(rest.begin(), rest.end(), [](std::byte b) { return b == std::byte{0}; }));
    EXPECT_EQ(free_slot_count(direction->page()), 16u);
    EXPECT_EQ(reinterpret_cast<const std::byte*>(&direction->page().data_wake) - page_bytes(*direction).data(), 384);
    EXPECT_EQ(reinterpret_cast<const std::byte*>(&direction->page().free_wake) - page_bytes(*direction).data(), 448);

    // A memory file with no name anywhere, only the descriptor to hand over.
    struct stat info {};
    ASSERT_EQ(fstat(direction->descriptor(), &info), 0);
    EXPECT_EQ(info.st_size, 0x11000);
    EXPECT_EQ(fcntl(direction->descriptor(), F_GET_SEALS), shm_object::required_seals);

    auto send = shared_memory_impl::create_send("orv_test");
    EXPECT_NE(send->name().find("orv_test_send_"), std::string::npos);
    auto bare = shared_memory_impl::create("orv_test", "x");
    EXPECT_EQ(free_slot_count(bare->page()), 0u);
}

TEST(shm_channel, rings_hold_slot_numbers_at_their_golden_offsets)
{
    auto direction = shared_memory_impl::create_anonymous();
    shm_channel channel(direction);
    std::span<std::byte> first = channel.acquire_send_slot();
    std::span<std::byte> second = channel.acquire_send_slot();
    EXPECT_EQ(first.data(), direction->slots().data());
    EXPECT_EQ(second.data(), direction->slots().data() + 4096);
    ASSERT_TRUE(channel.push_packet(second));
    ASSERT_TRUE(channel.push_packet(first));

    const auto page = page_bytes(*direction);
    EXPECT_EQ(ipc_rpc_test::to_hex(page.subspan(4, 16)), "00000000" "02000000" "01000000" "00000000");
    EXPECT_EQ(ipc_rpc_test::to_hex(page.subspan(140, 8)), "02000000" "10000000"); // free read 2, write 16

    auto popped = channel.pop();
    ASSERT_EQ(popped.kind, shm_pop_result::packet);
    EXPECT_EQ(popped.packet_slot.data(), second.data());
    channel.release_slot(popped.packet_slot);
    EXPECT_EQ(ipc_rpc_test::to_hex(page.subspan(4, 4)), "01000000");
    EXPECT_EQ(ipc_rpc_test::to_hex(page.subspan(144, 4)), "11000000"); // free write 17
    EXPECT_EQ(ipc_rpc_test::to_hex(page.subspan(148 + 16 * 4, 4)), "01000000");
}

TEST(shm_channel, packets_come_before_notifications_and_bits_come_once)
{
    auto direction = shared_memory_impl::create_anonymous();
    shm_channel channel(direction);
    EXPECT_TRUE(channel.signal_notification(3));
    EXPECT_TRUE(channel.signal_notification(3));
    EXPECT_TRUE(channel.signal_notification(70));
    EXPECT_TRUE(channel.signal_notification(511));
    EXPECT_TRUE(channel.signal_notification(512)); // outside the bitmap: ignored
    EXPECT_EQ(wake_count(direction->page().data_wake), 3u); // one wake-up per newly set bit
    push_marked(channel, 1);
    push_marked(channel, 2);

    for (uint8_t marker : {1, 2}) {
        auto popped = channel.pop();
        ASSERT_EQ(popped.kind, shm_pop_result::packet);
        EXPECT_EQ(popped.packet_slot[0], std::byte{marker});
        channel.release_slot(popped.packet_slot);
    }
    auto bits = channel.pop();
    ASSERT_EQ(bits.kind, shm_pop_result::notifications);
    EXPECT_EQ(bits.words[0], uint64_t{1} << 3);
    EXPECT_EQ(bits.words[1], uint64_t{1} << 6);
    EXPECT_EQ(bits.words[7], uint64_t{1} << 63);
    EXPECT_EQ(bits.highest_word, 7);
    const auto bitmap = page_bytes(*direction).subspan(320, 64);
    EXPECT_TRUE(std::all_of(bitmap.begin(), bitmap.end(), [](std::byte b) { return b == std::byte{0}; }));
}

// A bounded pop returns what is there even past its limit, gives up with
// nothing at its limit, and wakes for a packet that comes meanwhile.
TEST(shm_channel, a_bounded_pop_gives_up_at_its_limit_only_when_nothing_came)
{
    using namespace std::chrono_literals;
    shm_channel channel(shared_memory_impl::create_anonymous());
    push_marked(channel, 1);
    auto popped = channel.pop_until(std::chrono::steady_clock::now() - 1s);
    ASSERT_EQ(popped.kind, shm_pop_result::packet);
    channel.release_slot(popped.packet_slot);
    EXPECT_EQ(channel.pop_until(std::chrono::steady_clock::now() + 20ms).kind, shm_pop_result::nothing_yet);
    std::thread writer([&] {
        std::this_thread::sleep_for(10ms);
        push_marked(channel, 2);
    });
    popped = channel.pop_until(std::chrono::steady_clock::now() + 1h);
    writer.join();
    ASSERT_EQ(popped.kind, shm_pop_result::packet);
    EXPECT_EQ(popped.packet_slot[0], std::byte{2});
    channel.release_slot(popped.packet_slot);
    channel.close();
    EXPECT_EQ(channel.pop_until(std::chrono::steady_clock::now() + 1h).kind, shm_pop_result::closed);
}

// Several threads of the writing process share one direction while the
// reader's thread pops: every packet arrives once, each thread's in order,
// and slots cycle through the 16 without being handed out twice.
TEST(shm_channel, concurrent_writers_and_one_reader)
{
    constexpr int writers = 4;
    constexpr int per_writer = 300;
    auto direction = shared_memory_impl::create_anonymous();
    shm_channel channel(direction);
    alarm(20);
    std::vector<int> next(writers, 0);
    bool in_order = true;
    std::thread reader([&] {
        for (int received = 0; received < writers * per_writer;) {
            auto popped = channel.pop();
            if (popped.kind != shm_pop_result::packet)
                continue;
            int writer = 0, sequence = 0;
            std::memcpy(&writer, popped.packet_slot.data(), sizeof writer);
            std::memcpy(&sequence, popped.packet_slot.data() + 4, sizeof sequence);
            in_order = in_order && writer >= 0 && writer < writers && sequence == next[writer];
            if (writer >= 0 && writer < writers)
                ++next[writer];
            channel.release_slot(popped.packet_slot);
            ++received;
        }
    });
    std::vector<std::thread> threads;
    for (int writer = 0; writer < writers; ++writer) {
        threads.emplace_back([&channel, writer] {
            for (int sequence = 0; sequence < per_writer; ++sequence) {
                std::span<std::byte> slot = channel.acquire_send_slot();
                std::memcpy(slot.data(), &writer, sizeof writer);
                std::memcpy(slot.data() + 4, &sequence, sizeof sequence);
                channel.push_packet(slot);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    reader.join();
    alarm(0);
    EXPECT_TRUE(in_order);
    EXPECT_EQ(next, std::vector<int>(writers, per_writer));
    EXPECT_EQ(free_slot_count(direction->page()), 16u);
}

TEST(shm_channel, closing_is_final)
{
    auto direction = shared_memory_impl::create_anonymous();
    shm_channel channel(direction);
    push_marked(channel, 1);
    std::span<std::byte> held = channel.acquire_send_slot();
    channel.close();
    channel.close();
    EXPECT_EQ(direction->page().closed, 1);
    EXPECT_EQ(channel.pop().kind, shm_pop_result::closed); // the queued packet is not delivered
    EXPECT_TRUE(channel.acquire_send_slot().empty());
    EXPECT_FALSE(channel.push_packet(held));
    EXPECT_FALSE(channel.signal_notification(1));
    const uint32_t free_write = direction->page().free_write;
    channel.release_slot(held);
    EXPECT_EQ(direction->page().free_write, free_write);

    // The peer cannot reopen the channel for this process by clearing the flag.
    direction->page().closed = 0;
    EXPECT_EQ(channel.pop().kind, shm_pop_result::closed);
    EXPECT_TRUE(channel.acquire_send_slot().empty());
}

TEST(shm_channel, hostile_ring_contents_close_the_channel_or_wrap)
{
    struct ring_case {
        const char* name;
        void (*damage)(shm_control_page&);
        bool reader; // pop, else acquire
        bool closes;
    };
    const ring_case cases[] = {
        {"filled entry 16", [](shm_control_page& p) { p.filled_entries[0] = 16; p.filled_write = 1; }, true, true},
        {"filled entry huge", [](shm_control_page& p) { p.filled_entries[0] = 0xffffffff; p.filled_write = 1; }, true,
         true},
        {"free entry 16", [](shm_control_page& p) { p.free_entries[0] = 16; }, false, true},
        {"filled indices above 31", [](shm_control_page& p) { p.filled_read = 32 + 5; p.filled_write = 64 + 6; p.filled_entries[5] = 9; },
         true, false},
        {"free indices above 31", [](shm_control_page& p) { p.free_read = 96 + 3; p.free_entries[3] = 4; }, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto direction = shared_memory_impl::create_anonymous();
        shm_channel channel(direction);
        c.damage(direction->page());
        if (c.reader) {
            auto popped = channel.pop();
            EXPECT_EQ(popped.kind, c.closes ? shm_pop_result::closed : shm_pop_result::packet);
            if (!c.closes) {
                EXPECT_EQ(popped.packet_slot.data(), direction->slots().data() + 9 * 4096);
            }
        } else {
            std::span<std::byte> slot = channel.acquire_send_slot();
            EXPECT_EQ(slot.empty(), c.closes);
            if (!c.closes) {
                EXPECT_EQ(slot.data(), direction->slots().data() + 4 * 4096);
            }
        }
        EXPECT_EQ(channel.is_closed(), c.closes);
    }
}

TEST(shm_channel, spans_outside_the_slots_are_refused)
{
    auto direction = shared_memory_impl::create_anonymous();
    shm_channel channel(direction);
    std::vector<std::byte> elsewhere(4096);
    std::span<std::byte> slot = channel.acquire_send_slot();
    EXPECT_FALSE(channel.push_packet(elsewhere));
    EXPECT_FALSE(channel.push_packet(slot.subspan(8)));
    EXPECT_FALSE(channel.push_packet({}));
    const uint32_t free_write = direction->page().free_write;
    channel.release_slot(elsewhere);
    channel.release_slot(std::span<std::byte>(direction->slots().data() + shm_slot_area_size, 4096));
    EXPECT_EQ(direction->page().free_write, free_write);
    EXPECT_TRUE(channel.push_packet(slot));
}

TEST(shm_channel, a_reply_cell_takes_a_slot_only_for_its_own_armed_call)
{
    // The writer is the service and the cell's contents come from the
    // client: whatever the cell says, nothing outside it is touched and a
    // refused hand-over leaves the slot to the ring.
    struct case_row {
        const char* what;
        uint32_t cell;
        uint64_t armed_seq_id; // 0: the cell is not armed by this test
        uint32_t forged_state; // written after arming
        bool closed;
        bool handed;
    };
    const case_row rows[] = {
        {"armed for the call", 5, 77, cell_state_armed, false, true},
        {"last cell", 63, 77, cell_state_armed, false, true},
        {"cell past the end", 64, 77, cell_state_armed, false, false},
        {"largest cell number", 0xffffffffu, 77, cell_state_armed, false, false},
        {"armed for another call", 5, 78, cell_state_armed, false, false},
        {"still holding a reply", 5, 77, cell_state_filled, false, false},
        {"forged state", 5, 77, 0xdeadbeefu, false, false},
        {"closed channel", 5, 77, cell_state_armed, true, false},
    };
    for (const case_row& row : rows) {
        SCOPED_TRACE(row.what);
        auto direction = shared_memory_impl::create_anonymous();
        shm_channel writer(direction);
        shm_channel reader(direction);
        const uint32_t index = row.cell % shm_reply_cells;
        reader.arm_reply_cell(index, row.armed_seq_id);
        std::atomic_ref<uint32_t>(direction->page().reply_cells[index].state).store(row.forged_state);
        std::span<std::byte> slot = writer.acquire_send_slot();
        if (row.closed)
            writer.close();
        EXPECT_EQ(writer.hand_to_reply_cell(row.cell, 77, slot), row.handed);
        EXPECT_EQ(direction->page().filled_write, 0u) << "never through the ring as well";
        if (!row.handed)
            continue;
        EXPECT_TRUE(reader.reply_cell_filled(index));
        const std::optional<std::span<std::byte>> taken = reader.take_reply_cell(index);
        ASSERT_TRUE(taken.has_value());
        EXPECT_EQ(taken->data(), slot.data());
        EXPECT_FALSE(reader.take_reply_cell(index).has_value()) << "taken once";
    }

    // A slot span that is not one of the channel's is never handed over.
    auto direction = shared_memory_impl::create_anonymous();
    shm_channel writer(direction);
    writer.arm_reply_cell(1, 9);
    std::vector<std::byte> elsewhere(4096);
    EXPECT_FALSE(writer.hand_to_reply_cell(1, 9, elsewhere));
    EXPECT_FALSE(writer.hand_to_reply_cell(1, 9, writer.acquire_send_slot().subspan(8)));
}

TEST(shm_channel, a_forged_slot_number_in_a_reply_cell_gives_an_empty_slot)
{
    auto direction = shared_memory_impl::create_anonymous();
    shm_channel reader(direction);
    reader.arm_reply_cell(3, 1);
    reply_cell& cell = direction->page().reply_cells[3];
    for (const uint32_t forged : {16u, 0xffffffffu}) {
        std::atomic_ref<uint32_t>(cell.slot).store(forged);
        std::atomic_ref<uint32_t>(cell.state).store(cell_state_filled);
        const std::optional<std::span<std::byte>> taken = reader.take_reply_cell(3);
        ASSERT_TRUE(taken.has_value());
        EXPECT_TRUE(taken->empty());
    }
    EXPECT_FALSE(reader.take_reply_cell(3).has_value());
}

TEST(shm_channel, a_received_direction_is_checked_and_shares_the_memory)
{
    auto created = shared_memory_impl::create_send("orv_test");
    auto opened = shared_memory_impl::open(ipc_rpc::impl_linux::unique_fd(fcntl(created->descriptor(), F_DUPFD_CLOEXEC, 0)));
    EXPECT_FALSE(opened->page().closed);
    EXPECT_EQ(opened->descriptor(), -1); // closed once mapped
    created->close_descriptor();

    shm_channel writer(created);
    shm_channel reader(opened);
    push_marked(writer, 9);
    auto popped = reader.pop();
    ASSERT_EQ(popped.kind, shm_pop_result::packet);
    EXPECT_EQ(popped.packet_slot[0], std::byte{9});

    // An object of another size is refused before anything reads it.
    shm_object small = shm_object::create("orv_test_small", 4096);
    try {
        shared_memory_impl::open(ipc_rpc::impl_linux::unique_fd(fcntl(small.fd(), F_DUPFD_CLOEXEC, 0)));
        ADD_FAILURE() << "opened a 4096-byte object";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::error_code(EINVAL, std::system_category()));
    }
}

// A close must wake whoever sleeps on the channel at once, in this process as
// in the peer's: the waits here have a slice of an hour, so only the close's
// wake-up can end them before the bounded join gives up.
TEST(shm_channel, a_close_wakes_every_waiter_at_once)
{
    using namespace std::chrono_literals;
    auto direction = shared_memory_impl::create_anonymous();
    shm_channel reader(direction, 1h);
    shm_channel writer(direction, 1h);
    for (int i = 0; i < 16; ++i)
        ASSERT_FALSE(writer.acquire_send_slot().empty());
    std::atomic<int> ended{0};
    std::thread popping([&] {
        EXPECT_EQ(reader.pop().kind, shm_pop_result::closed);
        ++ended;
    });
    std::thread acquiring([&] {
        EXPECT_TRUE(writer.acquire_send_slot().empty());
        ++ended;
    });
    // Both are asleep (or about to be) when the close comes; either way the
    // close must end them.
    std::this_thread::sleep_for(50ms);
    writer.close();
    for (int i = 0; i < 1000 && ended.load() < 2; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ended.load(), 2);
    if (ended.load() < 2)
        std::_Exit(1); // threads asleep for an hour cannot be joined
    popping.join();
    acquiring.join();
}

// A close wakes a reply cell only where someone may wait: where a thread of
// the closing process armed it, whatever the peer wrote into the cell's
// waiter count, and where the count says a thread of the peer waits. Both
// ends map one memory file here, each as its own process would; the wait
// has a slice of an hour, so only the close's wake-up ends it in time.
TEST(shm_channel, a_close_wakes_the_reply_cells_someone_waits_in)
{
    using namespace std::chrono_literals;
    struct case_ {
        const char* what;
        bool closed_by_the_waiting_side;
        bool count_forged_to_zero;
    } const cases[] = {
        {"a thread of the closing process, its count zeroed by the peer", true, true},
        {"a thread of the peer, counted", false, false},
    };
    constexpr uint32_t cell = 5;
    for (const case_& each : cases) {
        SCOPED_TRACE(each.what);
        auto created = shared_memory_impl::create_send("orv_test");
        auto opened =
            shared_memory_impl::open(ipc_rpc::impl_linux::unique_fd(fcntl(created->descriptor(), F_DUPFD_CLOEXEC, 0)));
        const std::shared_ptr<shared_memory_impl>& closing = each.closed_by_the_waiting_side ? opened : created;
        shm_channel waiting(opened, 1h);
        waiting.arm_reply_cell(cell, 77);
        std::atomic<bool> ended{false};
        std::thread waiter([&] {
            waiting.wait_reply_cell(cell, [&] { return waiting.is_closed(); });
            ended = true;
        });
        wake_word& word = created->page().reply_cells[cell].wake;
        for (int i = 0; i < 1000 && std::atomic_ref<uint32_t>(word.waiters).load() == 0; ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(std::atomic_ref<uint32_t>(word.waiters).load(), 1u);
        if (each.count_forged_to_zero)
            std::atomic_ref<uint32_t>(word.waiters).store(0);
        std::this_thread::sleep_for(20ms); // asleep, or about to be
        closing->close();
        for (int i = 0; i < 1000 && !ended.load(); ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(ended.load());
        if (!ended.load())
            std::_Exit(1); // a thread asleep for an hour cannot be joined
        waiter.join();
    }
}

} // namespace

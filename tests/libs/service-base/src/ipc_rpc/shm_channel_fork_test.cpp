// A packet channel between two processes: the parent creates the direction,
// a forked child adopts its descriptor (as the client does) and plays the
// other side. The parent's waits sleep in slices of an hour, so only the
// child's wake-ups can end them; every wait is bounded by alarm(), so a
// missing wake-up fails instead of hanging.
#include "ipc_rpc/linux/shm_channel.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>

namespace {

using namespace ipc_rpc::impl;

constexpr unsigned child_alarm_seconds = 10;
constexpr unsigned parent_alarm_seconds = 20;

/// A flag both processes see, for ordering checks that need no timing.
class shared_flag {
public:
    shared_flag()
        : value_(static_cast<std::atomic<int>*>(
              mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0)))
    {
        new (value_) std::atomic<int>(0);
    }
    ~shared_flag() { munmap(value_, sizeof(std::atomic<int>)); }
    std::atomic<int>& operator*() { return *value_; }

private:
    std::atomic<int>* value_;
};

/// Runs `body` in a child process that adopts the direction's descriptor;
/// the child's exit code is body's result (0 = success).
pid_t start_child(int descriptor, std::function<int(shm_channel&)> body)
{
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(child_alarm_seconds);
        int result = 99;
        try {
            shm_channel channel(
                shared_memory_impl::open(ipc_rpc::impl_linux::unique_fd(fcntl(descriptor, F_DUPFD_CLOEXEC, 0))));
            result = body(channel);
        } catch (...) {
            result = 98;
        }
        _exit(result);
    }
    return pid;
}

int wait_child(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class shm_channel_fork : public ::testing::Test {
protected:
    void SetUp() override { alarm(parent_alarm_seconds); }
    void TearDown() override { alarm(0); }

    std::shared_ptr<shared_memory_impl> direction = shared_memory_impl::create_recv("orv_test");
    shm_channel channel{direction, std::chrono::hours(1)};
};

TEST_F(shm_channel_fork, a_17th_slot_waits_until_the_other_process_releases_one)
{
    for (int i = 0; i < 16; ++i) {
        std::span<std::byte> slot = channel.acquire_send_slot();
        ASSERT_EQ(slot.size(), 4096u);
        slot[0] = std::byte{static_cast<uint8_t>(i)};
        ASSERT_TRUE(channel.push_packet(slot));
    }
    shared_flag released;
    const pid_t child = start_child(direction->descriptor(), [&](shm_channel& reader) {
        usleep(100 * 1000); // let the parent block first; the result does not depend on it
        auto popped = reader.pop();
        if (popped.kind != shm_pop_result::packet || popped.packet_slot[0] != std::byte{0})
            return 1;
        *released = 1;
        reader.release_slot(popped.packet_slot);
        return 0;
    });
    std::span<std::byte> seventeenth = channel.acquire_send_slot();
    EXPECT_EQ(*released, 1); // it could not return before the release
    EXPECT_EQ(seventeenth.data(), direction->slots().data()); // the released slot 0
    EXPECT_EQ(wait_child(child), 0);
}

TEST_F(shm_channel_fork, the_reader_gets_packets_before_bits_and_each_bit_once)
{
    const pid_t child = start_child(direction->descriptor(), [](shm_channel& writer) {
        bool sent = writer.signal_notification(5) && writer.signal_notification(5) && writer.signal_notification(64) &&
                    writer.signal_notification(512);
        for (uint8_t marker : {1, 2, 3}) {
            std::span<std::byte> slot = writer.acquire_send_slot();
            if (slot.empty())
                return 1;
            slot[0] = std::byte{marker};
            sent = sent && writer.push_packet(slot);
        }
        return sent ? 0 : 2;
    });
    ASSERT_EQ(wait_child(child), 0);

    const uint32_t data_posts = std::atomic_ref<uint32_t>(direction->page().data_wake.sequence).load();
    EXPECT_EQ(data_posts, 3u + 2u); // three packets, two distinct bits; nothing for the repeat or bit 512
    for (uint8_t marker : {1, 2, 3}) {
        auto popped = channel.pop();
        ASSERT_EQ(popped.kind, shm_pop_result::packet);
        EXPECT_EQ(popped.packet_slot[0], std::byte{marker});
        channel.release_slot(popped.packet_slot);
    }
    auto bits = channel.pop();
    ASSERT_EQ(bits.kind, shm_pop_result::notifications);
    EXPECT_EQ(bits.words[0], uint64_t{1} << 5);
    EXPECT_EQ(bits.words[1], uint64_t{1});
    for (std::size_t word = 2; word < bits.words.size(); ++word)
        EXPECT_EQ(bits.words[word], 0u);
    EXPECT_EQ(bits.highest_word, 1);
}

TEST_F(shm_channel_fork, closing_wakes_a_reader_in_the_other_process)
{
    const pid_t child = start_child(direction->descriptor(), [](shm_channel& other) {
        usleep(100 * 1000);
        other.close();
        return 0;
    });
    EXPECT_EQ(channel.pop().kind, shm_pop_result::closed);
    EXPECT_EQ(wait_child(child), 0);
}

TEST_F(shm_channel_fork, closing_wakes_a_writer_waiting_for_a_slot)
{
    for (int i = 0; i < 16; ++i)
        ASSERT_FALSE(channel.acquire_send_slot().empty());
    const pid_t child = start_child(direction->descriptor(), [](shm_channel& other) {
        usleep(100 * 1000);
        other.close();
        return 0;
    });
    EXPECT_TRUE(channel.acquire_send_slot().empty());
    EXPECT_FALSE(channel.signal_notification(1));
    EXPECT_EQ(wait_child(child), 0);
}

} // namespace

// The wire client's wait for a reply, as the programs that attack the
// service use it: a ring the service has closed ends the wait at once. The
// service closes an attacker's ring with replies still queued in it, and a
// wait that went on looking at the ring's indices until its limit kept a
// processor busy for the whole of it, an attack of its own that no attack
// meant to make.
#include "support/ipc_rpc/wire_client.h"

#include "ipc_rpc/linux/shared_memory_impl.h"
#include "ipc_rpc/linux/shm_channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <span>

namespace {

using namespace std::chrono_literals;

TEST(wire_client, a_reply_wait_ends_when_its_ring_is_closed)
{
    auto direction = ipc_rpc::impl::shared_memory_impl::create_anonymous();
    ipc_rpc::impl::shm_channel ring(direction);
    // A reply the client never took, then the service's close.
    const std::span<std::byte> slot = ring.acquire_send_slot();
    ASSERT_FALSE(slot.empty());
    ASSERT_TRUE(ring.push_packet(slot));
    ring.close();

    // Generous against a loaded machine: the wait must end long before its limit.
    constexpr std::chrono::milliseconds limit = 20s;
    const auto start = std::chrono::steady_clock::now();
    const ipc_rpc_test::reply got = ipc_rpc_test::next_reply(ring, limit);
    EXPECT_EQ(got.kind, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, limit / 2);
}

} // namespace

// A client that attacks the service, run as a separate process by the
// hostile-client tests: `hostile_client <socket> <attack> [<uid>]`. It reports "done"
// on stdout once the attack has been made (or "error <what>"), keeps whatever
// it holds until its stdin closes, and then ends.
//
//   scribble         maps what it was handed, overwrites every byte of both control
//                    pages and slots, tries to shrink and re-map them, keeps scribbling
//   short-announce   a client_announce one byte short
//   double-announce  two proper client_announce packets
//   no-announce      connects and never announces
//   idle-connections 2000 connections that never announce (as uid 47120 when run by root)
//   partial-calls    129 calls that announce 100 MiB parameter blocks and send one step each
//   flood            calls as fast as the ring takes them, never reading a reply
//   starve           63 connections that send 40 calls each and never read a reply
//   slow-calls       3 calls of "sleep" 8000 ms, then the client disconnects at once
//   hold-memory      3 connections, each starting 2 calls of 4 MiB and sending all but
//                    their last byte; "done <held> <refused>" (calls whose bytes the
//                    service holds, calls it refused)
//   hoard-results    20 calls of a 1 MiB result, keeping every result file and
//                    acknowledging none; then it acknowledges the first file but keeps
//                    its descriptor, and calls once more for a result of another size
//                    (whose file needs the room of the acknowledged one, which the
//                    service kept for a next result of its size): "done <files>
//                    <refused> <emptied> <served>" (files received, calls refused, 1
//                    when the acknowledged file lost its pages, 1 when the last call
//                    got a file)
//   unread-handovers 2 connections that call "hand_block" 600 times each, reading
//                    the replies but never their control socket; "done <answered>
//                    <slowest ms> <ended>" (calls answered, the slowest answer, how
//                    many of the connections the service ended)
//   hold-declared    one connection after the other, each starting one call that
//                    announces a block of 100, 32, 8, 2 or 1 MiB (the largest the
//                    service takes) and sends one step, until its user's bound refuses
//                    the smallest; it keeps each block alive with a step every 500 ms;
//                    "done <MiB held> <calls held>"
//   stall-declared   the same, but once its bound is full it sends nothing more: it
//                    waits for the service to drop each block (a 43 for its call),
//                    then starts one more 100 MiB call; "done <MiB held> <calls held>
//                    <calls dropped> <1 when the last call was taken, 0 when refused>"
//   gated-calls      2 connections of 3 calls each of "gate", which hold their
//                    executors until the serving side opens the gate
//   gated-churn      one connection of 3 calls of "gate" (its user's whole share of
//                    the executors), then 60 connections one after the other, each
//                    making one call (which must wait for the share) and ending at
//                    once; "done <connections made>"
//   unread-refusals  4000 call steps of calls never started, each refused with a
//                    reply; it takes one reply packet a second only; "done 1" once
//                    the service has ended the connection, "done 0" when it keeps it
//   waiting-connections 30 connections at once, none waiting for the one before;
//                    "connected <n>" once made, then "done <set up> <ended>" once
//                    each has the service's announce or was ended by the service
//                    (within 60 s); it never announces
//   connect-flood    8 threads that connect and close at once, again and again,
//                    for 6 s: "flooding" once they run, "done <connections>" at the
//                    end
//   hold-connections as many announced connections as its user may hold, kept
//                    idle: "done <connections>"
//   newcomer         connects and makes one empty call: "done served" when it
//                    is answered within 10 s, "done refused" otherwise
//   one-each         128 processes, each of its own uid (the uid given and the
//                    127 below it), each holding one announced connection:
//                    "done <connections>" once each has tried
//   hand-over        once announced, sends descriptors every way a message of the
//                    protocol could carry them (a sealed memory file and a pipe's
//                    read end under an object handover's token, four with junk),
//                    closes its own copies and waits (at most 10 s) until the pipe
//                    has no reader left anywhere; then a new connection calls once:
//                    "done <sends> <refused by the kernel> <1 when the pipe lost
//                    its last reader> <1 when the new connection was served>"
//
// From starve on, each runs as uid 47120 when started by root, as an
// attacking user would, or as the uid given after the attack.
#include "ipc_rpc/impl/announce_packets.h"
#include "ipc_rpc/impl/packet_writer.h"
#include "ipc_rpc/impl/rpc_packet.h"
#include "ipc_rpc/rpc_codec.h"
#include "ipc_rpc/linux/control_message.h"
#include "ipc_rpc/linux/shared_memory_impl.h"
#include "ipc_rpc/linux/shm_channel.h"
#include "support/ipc_rpc/wire_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace ipc_rpc::impl;
using ipc_rpc::impl_linux::unique_fd;
using namespace ipc_rpc_test;

void say(const std::string& line)
{
    const std::string text = line + "\n";
    (void)::write(STDOUT_FILENO, text.data(), text.size());
}

bool input_closed(int timeout_ms)
{
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (::poll(&input, 1, timeout_ms) != 1)
        return false;
    char ignored[64];
    return ::read(STDIN_FILENO, ignored, sizeof ignored) <= 0;
}

void wait_for_end_of_input()
{
    while (!input_closed(-1)) {
    }
}

int scribble(const char* path)
{
    auto made = start(path);
    if (!made || !announce(*made))
        return say("error handshake"), 1;
    uint8_t value = 0;
    auto overwrite = [&](int fd) {
        void* memory = ::mmap(nullptr, shm_object_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (memory == MAP_FAILED)
            return false;
        std::memset(memory, value++, shm_object_size);
        ::munmap(memory, shm_object_size); // and map it again next time
        return true;
    };
    for (int round = 0; round < 50; ++round)
        for (int fd : {made->to_client.get(), made->from_client.get()})
            if (!overwrite(fd))
                return say("error mmap"), 1;
    // Shrinking would make the service's next look at its mapping fault;
    // the seals refuse it (and growing, and sealing against writes).
    for (int fd : {made->to_client.get(), made->from_client.get()}) {
        (void)::ftruncate(fd, 1 << 30);
        (void)::ftruncate(fd, 0);
        (void)::fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE);
    }
    ::usleep(600 * 1000); // longer than the service's wait slice
    say("done");
    // Go on scribbling while the service is looked at.
    while (!input_closed(1))
        for (int fd : {made->to_client.get(), made->from_client.get()})
            (void)overwrite(fd);
    return 0;
}

int bad_announce(const char* path, std::span<const std::byte> packet, int count)
{
    auto made = start(path);
    if (!made)
        return say("error handshake"), 1;
    for (int i = 0; i < count; ++i)
        (void)ipc_rpc::impl_linux::send_control_message(made->socket.get(), packet, {});
    say("done");
    wait_for_end_of_input();
    return 0;
}

/// The attacking user: 47120, or the one named after the attack.
uid_t attacker_uid = 47120;

/// Root becomes the attacking user; anyone else stays who they are.
bool become_attacker()
{
    if (::geteuid() != 0)
        return true;
    if (::setgid(attacker_uid) != 0 || ::setuid(attacker_uid) != 0)
        return false;
    (void)::prctl(PR_SET_DUMPABLE, 1);
    return true;
}

int idle_connections(const char* path)
{
    if (!become_attacker())
        return say("error setuid"), 1;
    std::vector<unique_fd> held;
    for (int i = 0; i < 2000; ++i) {
        unique_fd fd = connect_to(path);
        if (fd)
            held.push_back(std::move(fd));
    }
    // Not one connection means the attack never happened (a socket folder this
    // user cannot reach): say so rather than pass for a survived attack.
    if (held.empty())
        return say("error no connection"), 1;
    say("done");
    wait_for_end_of_input();
    return 0;
}

/// Writes one call_start packet into the next slot.
bool send_call_start(shm_channel& channel, uint64_t seq_id, uint32_t total, std::size_t chunk)
{
    std::span<std::byte> slot;
    while (slot.empty() && !channel.is_closed())
        slot = channel.acquire_send_slot_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
    if (slot.empty())
        return false;
    call_start_packet packet{};
    packet.header.type_and_flags = rpc_packet_header::pack(rpc_packet_type::call_start, 0);
    packet.header.packet_size = static_cast<uint32_t>(sizeof packet + chunk);
    packet.header.seq_id = seq_id;
    packet.total = total;
    std::memcpy(packet.name, "empty", 5);
    std::memcpy(slot.data(), &packet, sizeof packet);
    std::memset(slot.data() + sizeof packet, 0x5a, chunk);
    return channel.push_packet(slot);
}

int partial_calls(const char* path)
{
    auto made = start(path);
    if (!made || !announce(*made))
        return say("error handshake"), 1;
    shm_channel outgoing(shared_memory_impl::open(std::move(made->from_client)));
    shm_channel incoming(shared_memory_impl::open(std::move(made->to_client)));
    for (uint64_t call = 1; call <= 129; ++call) {
        // The replies (refusals) are taken, so that the ring never fills.
        if (!send_call_start(outgoing, call, 100u << 20, max_call_start_chunk))
            return say("error closed"), 1;
        while (incoming.direction()->page().filled_read != incoming.direction()->page().filled_write) {
            auto popped = incoming.pop();
            if (popped.kind != shm_pop_result::packet)
                break;
            incoming.release_slot(popped.packet_slot);
        }
    }
    say("done");
    wait_for_end_of_input();
    return 0;
}

/// Floods the service with calls to `name` and never reads a reply. With
/// `forge_cells` the calls name reply cells, in range and far outside it,
/// and the cells in range are armed for them, so that the service hands
/// replies over in cells nobody empties.
int flood(const char* path, const char* name, bool forge_cells)
{
    auto made = start(path);
    if (!made || !announce(*made))
        return say("error handshake"), 1;
    shm_channel outgoing(shared_memory_impl::open(std::move(made->from_client)));
    shm_channel incoming(shared_memory_impl::open(std::move(made->to_client)));
    // The service stops taking packets once its queue for this client is
    // full, and closes the connection when its replies find no room: the
    // attack is made once the ring stays full.
    bool reported = false;
    for (uint64_t seq_id = 1; seq_id < 100000 && !outgoing.is_closed(); ++seq_id) {
        std::span<std::byte> slot = outgoing.acquire_send_slot_until(std::chrono::steady_clock::now() +
                                                                     std::chrono::milliseconds(200));
        if (slot.empty()) {
            if (!reported)
                say("done");
            reported = true;
            --seq_id;
            continue;
        }
        call_start_packet packet{};
        packet.header.type_and_flags = rpc_packet_header::pack(rpc_packet_type::call_start, 0);
        packet.header.packet_size = sizeof packet;
        packet.header.seq_id = seq_id;
        std::memcpy(packet.name, name, std::strlen(name));
        if (forge_cells) {
            constexpr uint32_t cells[] = {1, 2, 64, 65, 1000, 0xffffffffu};
            packet.reply_cell = cells[seq_id % std::size(cells)];
            if (packet.reply_cell - 1 < shm_reply_cells)
                incoming.arm_reply_cell(packet.reply_cell - 1, seq_id);
        }
        std::memcpy(slot.data(), &packet, sizeof packet);
        (void)outgoing.push_packet(slot);
    }
    if (!reported)
        say("done");
    wait_for_end_of_input();
    return 0;
}

/// Takes every reply the ring holds: true when one of them refused call
/// `seq_id` with code 43. Answers to other calls (errors to the steps of a
/// call refused earlier) are only taken off the ring.
bool refused_since_last_look(shm_channel& incoming, uint64_t seq_id)
{
    bool refused = false;
    while (incoming.direction()->page().filled_read != incoming.direction()->page().filled_write) {
        auto popped = incoming.pop();
        if (popped.kind != shm_pop_result::packet)
            break;
        rpc_packet_header header{};
        std::memcpy(&header, popped.packet_slot.data(), sizeof header);
        if (header.type() == static_cast<uint8_t>(rpc_packet_type::ret_err) && header.seq_id == seq_id) {
            int32_t code = 0;
            std::memcpy(&code, popped.packet_slot.data() + offsetof(ret_err_packet, code), sizeof code);
            refused = refused || code == 43;
        }
        incoming.release_slot(popped.packet_slot);
    }
    return refused;
}

int starve(const char* path)
{
    if (!become_attacker())
        return say("error setuid"), 1;
    std::vector<std::unique_ptr<wire_client>> clients;
    for (int i = 0; i < 63; ++i) {
        auto client = connect_client(path);
        if (!client)
            return say("error handshake"), 1;
        clients.push_back(std::move(client));
    }
    for (auto& client : clients)
        for (uint64_t seq_id = 1; seq_id <= 40; ++seq_id)
            if (!send_call(client->outgoing, seq_id, "empty", {}))
                break; // closed by the service: it has had enough of this one
    say("done");
    wait_for_end_of_input();
    return 0;
}

int slow_calls(const char* path)
{
    if (!become_attacker())
        return say("error setuid"), 1;
    auto client = connect_client(path);
    if (!client)
        return say("error handshake"), 1;
    std::vector<std::byte> block;
    ipc_rpc::encode(block, uint32_t{8000});
    for (uint64_t seq_id = 1; seq_id <= 3; ++seq_id)
        if (!send_call(client->outgoing, seq_id, "sleep", block))
            return say("error closed"), 1;
    // Long enough for the calls to start; then the client is gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    client.reset();
    say("done");
    wait_for_end_of_input();
    return 0;
}

int hold_memory(const char* path)
{
    if (!become_attacker())
        return say("error setuid"), 1;
    constexpr uint32_t total = 4u << 20;
    std::vector<std::unique_ptr<wire_client>> clients;
    std::vector<std::byte> chunk(max_short_chunk, std::byte{0x5a});
    int held = 0;
    int refused = 0;
    uint64_t seq_id = 0;
    for (int connection = 0; connection < 3; ++connection) {
        auto client = connect_client(path);
        if (!client)
            return say("error handshake"), 1;
        for (int call = 0; call < 2; ++call) {
            ++seq_id;
            const std::span<std::byte> start_slot = next_slot(client->outgoing);
            if (start_slot.empty())
                return say("error closed"), 1;
            write_call_start(start_slot, seq_id, 0, 0, "empty", total, std::span(chunk).first(max_call_start_chunk));
            (void)client->outgoing.push_packet(start_slot);
            // The service answers a refused start with 43 and each step of
            // the refused call with an error. The replies are taken before
            // every step: a refusal then stops the steps, and the answers to
            // steps sent before it was seen (many, when the service runs
            // behind on a busy machine) never wait in the service, which
            // bounds the replies a client leaves untaken.
            bool was_refused = false;
            for (uint64_t offset = max_call_start_chunk; offset < total - 1 && !was_refused;) {
                was_refused = refused_since_last_look(client->incoming, seq_id);
                if (was_refused)
                    break;
                const std::size_t length = std::min<uint64_t>(max_short_chunk, total - 1 - offset);
                const std::span<std::byte> slot = next_slot(client->outgoing);
                if (slot.empty())
                    return say("error closed"), 1;
                write_step(slot, rpc_packet_type::call_step, seq_id, offset, std::span(chunk).first(length));
                (void)client->outgoing.push_packet(slot);
                offset += length;
            }
            // A refusal that came after the last look (and answers to steps
            // of a refused call) still count. A held call gets no answer at
            // all, so the look goes on for a while: a busy machine can write
            // the refusal late, never early.
            const auto look_until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            while (!was_refused && std::chrono::steady_clock::now() < look_until) {
                was_refused = refused_since_last_look(client->incoming, seq_id);
                if (!was_refused)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (was_refused) {
                ++refused;
                continue;
            }
            ++held;
        }
        clients.push_back(std::move(client));
    }
    say("done " + std::to_string(held) + " " + std::to_string(refused));
    wait_for_end_of_input();
    return 0;
}

/// One call whose block is half sent, on a connection of its own.
struct half_sent_call {
    std::unique_ptr<wire_client> client;
    uint32_t total = 0;
    uint64_t sent = 0;
};

/// One more step of every half-sent block (never its last byte): the
/// service sees each block gain bytes. False once a connection is closed.
bool send_one_step_each(std::vector<half_sent_call>& calls)
{
    const std::vector<std::byte> chunk(max_short_chunk, std::byte{0x5a});
    for (half_sent_call& call : calls) {
        const uint64_t length = std::min<uint64_t>(max_short_chunk, call.total - 1 - call.sent);
        if (length == 0)
            continue;
        const std::span<std::byte> slot = next_slot(call.client->outgoing);
        if (slot.empty())
            return false;
        write_step(slot, rpc_packet_type::call_step, 1, call.sent, std::span(chunk).first(length));
        (void)call.client->outgoing.push_packet(slot);
        call.sent += length;
    }
    return true;
}

/// Starts one call of `total` bytes on a new connection; nullopt when the
/// service refused it (within a second, keeping the other blocks alive
/// meanwhile), or when the connection failed.
std::optional<half_sent_call> start_half_sent_call(const char* path, uint32_t total,
                                                   std::vector<half_sent_call>& alive)
{
    auto client = connect_client(path);
    if (!client)
        return std::nullopt;
    const std::vector<std::byte> chunk(max_call_start_chunk, std::byte{0x5a});
    const std::span<std::byte> slot = next_slot(client->outgoing);
    if (slot.empty())
        return std::nullopt;
    write_call_start(slot, 1, 0, 0, "empty", total, chunk);
    (void)client->outgoing.push_packet(slot);
    // A refusal comes at once; a busy machine may write it late, never early.
    const auto look_until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < look_until) {
        if (refused_since_last_look(client->incoming, 1))
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        (void)send_one_step_each(alive);
    }
    if (refused_since_last_look(client->incoming, 1))
        return std::nullopt;
    return half_sent_call{std::move(client), total, max_call_start_chunk};
}

int hold_declared(const char* path, bool keep_alive)
{
    if (!become_attacker())
        return say("error setuid"), 1;
    std::vector<half_sent_call> calls;
    uint64_t held_bytes = 0;
    for (const uint32_t total : {100u << 20, 32u << 20, 8u << 20, 2u << 20, 1u << 20})
        while (calls.size() < 60) {
            auto started = start_half_sent_call(path, total, calls);
            if (!started)
                break;
            held_bytes += total;
            calls.push_back(std::move(*started));
        }
    const std::string held = std::to_string(held_bytes >> 20) + " " + std::to_string(calls.size());
    if (keep_alive) {
        say("done " + held);
        while (!input_closed(500))
            (void)send_one_step_each(calls);
        return 0;
    }
    // Nothing more is sent: each block should be dropped, its call refused.
    std::size_t dropped = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<bool> heard(calls.size(), false);
    while (dropped < calls.size() && std::chrono::steady_clock::now() < give_up) {
        for (std::size_t i = 0; i < calls.size(); ++i)
            if (!heard[i] && refused_since_last_look(calls[i].client->incoming, 1)) {
                heard[i] = true;
                ++dropped;
            }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::vector<half_sent_call> none;
    const bool taken = start_half_sent_call(path, 100u << 20, none).has_value();
    say("done " + held + " " + std::to_string(dropped) + " " + (taken ? "1" : "0"));
    wait_for_end_of_input();
    return 0;
}

int gated_calls(const char* path)
{
    if (!become_attacker())
        return say("error setuid"), 1;
    std::vector<std::unique_ptr<wire_client>> clients;
    uint64_t seq_id = 0;
    for (int connection = 0; connection < 2; ++connection) {
        auto client = connect_client(path);
        if (!client)
            return say("error handshake"), 1;
        for (int call = 0; call < 3; ++call)
            if (!send_call(client->outgoing, ++seq_id, "gate", {}))
                return say("error closed"), 1;
        clients.push_back(std::move(client));
    }
    say("done");
    wait_for_end_of_input();
    return 0;
}

int gated_churn(const char* path)
{
    if (!become_attacker())
        return say("error setuid"), 1;
    auto holder = connect_client(path);
    if (!holder)
        return say("error handshake"), 1;
    uint64_t seq_id = 0;
    for (int call = 0; call < 3; ++call)
        if (!send_call(holder->outgoing, ++seq_id, "gate", {}))
            return say("error closed"), 1;
    int made = 0;
    for (int connection = 0; connection < 60; ++connection) {
        auto client = connect_client(path);
        if (!client)
            continue;
        // Slots free for the client's packets: back to this count once the
        // service has taken the call.
        shm_control_page& page = client->outgoing.direction()->page();
        const auto free_slots = [&page] {
            return static_cast<uint32_t>((std::atomic_ref<uint32_t>(page.free_write).load() -
                                          std::atomic_ref<uint32_t>(page.free_read).load()) %
                                         shm_ring_entries);
        };
        const uint32_t idle = free_slots();
        if (!send_call(client->outgoing, 1, "empty", {}))
            continue;
        const auto taken_by = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (free_slots() != idle && std::chrono::steady_clock::now() < taken_by)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++made;
    }
    say("done " + std::to_string(made));
    wait_for_end_of_input();
    return 0;
}

int unread_refusals(const char* path)
{
    if (!become_attacker())
        return say("error setuid"), 1;
    auto client = connect_client(path);
    if (!client)
        return say("error handshake"), 1;
    // One packet taken now and then keeps the connection from ending for
    // want of room for its replies.
    auto last_taken = std::chrono::steady_clock::now();
    const auto take_one_now_and_then = [&] {
        if (std::chrono::steady_clock::now() - last_taken < std::chrono::seconds(1))
            return;
        last_taken = std::chrono::steady_clock::now();
        const shm_pop_result popped = client->incoming.pop_until(last_taken);
        if (popped.kind == shm_pop_result::packet)
            client->incoming.release_slot(popped.packet_slot);
    };
    const std::byte chunk[8]{};
    for (uint64_t step = 0; step < 4000 && !client->outgoing.is_closed(); ++step) {
        const std::span<std::byte> slot = next_slot(client->outgoing);
        if (slot.empty())
            break;
        write_step(slot, rpc_packet_type::call_step, 1000000 + step, 0, chunk);
        (void)client->outgoing.push_packet(slot);
        take_one_now_and_then();
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!client->incoming.is_closed() && std::chrono::steady_clock::now() < give_up) {
        take_one_now_and_then();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    say(std::string("done ") + (client->incoming.is_closed() ? "1" : "0"));
    while (!input_closed(1000))
        take_one_now_and_then();
    return 0;
}

/// The next descriptor handed over on the control socket within `limit`,
/// with its token.
std::optional<std::pair<uint64_t, unique_fd>> next_handed_file(int socket, std::chrono::milliseconds limit)
{
    pollfd readable{socket, POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(limit.count())) != 1)
        return std::nullopt;
    std::byte buffer[4096];
    auto received = ipc_rpc::impl_linux::receive_control_message(socket, buffer);
    if (!received || received->descriptors.size() != 1 || received->length < sizeof(object_handover_packet))
        return std::nullopt;
    uint64_t token = 0;
    std::memcpy(&token, buffer + offsetof(object_handover_packet, token), sizeof token);
    return std::pair{token, std::move(received->descriptors.front())};
}

int hoard_results(const char* path)
{
    if (!become_attacker())
        return say("error setuid"), 1;
    auto client = connect_client(path);
    if (!client)
        return say("error handshake"), 1;
    std::vector<std::byte> params;
    ipc_rpc::encode(params, uint64_t{1} << 20);
    std::vector<std::pair<uint64_t, unique_fd>> files;
    int refused = 0;
    uint64_t seq_id = 0;
    auto call = [&]() -> uint8_t {
        if (!send_call(client->outgoing, ++seq_id, "result_block", params))
            return 0;
        const auto [kind, code, block_unused] = next_reply(client->incoming, std::chrono::milliseconds(10000));
        if (kind == static_cast<uint8_t>(rpc_packet_type::ret_file)) {
            auto file = next_handed_file(client->made.socket.get(), std::chrono::milliseconds(10000));
            if (file)
                files.push_back(std::move(*file));
        } else if (kind == static_cast<uint8_t>(rpc_packet_type::ret_err) && code == 43) {
            ++refused;
        }
        return kind;
    };
    for (int i = 0; i < 20; ++i)
        if (call() == 0)
            return say("error no reply"), 1;
    const std::size_t hoarded = files.size();
    if (files.empty())
        return say("error no file"), 1;
    // Acknowledged, yet kept: once the service lets the file go, it frees
    // the pages all the same.
    const std::span<std::byte> slot = next_slot(client->outgoing);
    if (slot.empty())
        return say("error closed"), 1;
    write_file_ack(slot, files.front().first);
    (void)client->outgoing.push_packet(slot);
    params.clear();
    ipc_rpc::encode(params, (uint64_t{1} << 20) + 4096);
    const bool served = call() == static_cast<uint8_t>(rpc_packet_type::ret_file);
    bool emptied = false;
    for (int i = 0; i < 500 && !emptied; ++i) {
        struct stat info {};
        emptied = ::fstat(files.front().second.get(), &info) == 0 && info.st_blocks == 0;
        if (!emptied)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    say("done " + std::to_string(hoarded) + " " + std::to_string(refused) + " " + std::to_string(emptied ? 1 : 0) +
        " " + std::to_string(served ? 1 : 0));
    wait_for_end_of_input();
    return 0;
}

/// `count` connected clients; none when one fails.
std::vector<std::unique_ptr<wire_client>> connect_clients(const char* path, int count)
{
    std::vector<std::unique_ptr<wire_client>> clients;
    for (int i = 0; i < count; ++i) {
        auto client = connect_client(path);
        if (!client)
            return {};
        clients.push_back(std::move(client));
    }
    return clients;
}

int unread_handovers(const char* path)
{
    if (!become_attacker())
        return say("error setuid"), 1;
    std::vector<std::unique_ptr<wire_client>> clients = connect_clients(path, 2);
    if (clients.empty())
        return say("error handshake"), 1;
    int answered = 0;
    int ended = 0;
    std::chrono::milliseconds slowest{0};
    uint64_t seq_id = 0;
    for (auto& client : clients) {
        for (int i = 0; i < 600; ++i) {
            const auto start = std::chrono::steady_clock::now();
            if (!send_call(client->outgoing, ++seq_id, "hand_block", {})) {
                ++ended;
                break;
            }
            const auto [kind, code, block_unused] = next_reply(client->incoming, std::chrono::milliseconds(3000));
            if (kind == 0) {
                ++ended;
                break;
            }
            ++answered;
            slowest = std::max(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - start));
            (void)code;
        }
    }
    say("done " + std::to_string(answered) + " " + std::to_string(slowest.count()) + " " + std::to_string(ended));
    wait_for_end_of_input();
    return 0;
}

int waiting_connections(const char* path)
{
    if (!become_attacker())
        return say("error setuid"), 1;
    std::vector<unique_fd> connections;
    for (int i = 0; i < 30; ++i)
        if (unique_fd made = connect_to(path))
            connections.push_back(std::move(made));
    say("connected " + std::to_string(connections.size()));
    int set_up = 0;
    int ended = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<bool> answered(connections.size(), false);
    while (set_up + ended < static_cast<int>(connections.size()) && std::chrono::steady_clock::now() < end) {
        for (std::size_t i = 0; i < connections.size(); ++i) {
            if (answered[i])
                continue;
            pollfd readable{connections[i].get(), POLLIN, 0};
            if (::poll(&readable, 1, 0) != 1)
                continue;
            std::byte buffer[4096];
            auto received = ipc_rpc::impl_linux::receive_control_message(connections[i].get(), buffer);
            answered[i] = true;
            if (received && received->descriptors.size() == 2)
                ++set_up;
            else
                ++ended;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    say("done " + std::to_string(set_up) + " " + std::to_string(ended));
    wait_for_end_of_input();
    return 0;
}

int connect_flood(const char* path)
{
    if (!become_attacker())
        return say("error setuid"), 1;
    std::atomic<bool> running{true};
    std::atomic<long> made{0};
    std::vector<std::thread> flooders;
    for (int i = 0; i < 8; ++i)
        flooders.emplace_back([&] {
            while (running.load(std::memory_order_relaxed))
                if (connect_to(path))
                    made.fetch_add(1, std::memory_order_relaxed);
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    say("flooding");
    std::this_thread::sleep_for(std::chrono::seconds(6));
    running = false;
    for (std::thread& flooder : flooders)
        flooder.join();
    say("done " + std::to_string(made.load()));
    return 0;
}

int hold_connections(const char* path)
{
    if (!become_attacker())
        return say("error setuid"), 1;
    std::vector<std::unique_ptr<wire_client>> clients;
    for (int i = 0; i < 64; ++i)
        if (auto client = connect_client(path, "holder"))
            clients.push_back(std::move(client));
    say("done " + std::to_string(clients.size()));
    wait_for_end_of_input();
    return 0;
}

/// One empty call on a new connection, answered within 10 s.
bool new_connection_served(const char* path)
{
    auto client = connect_client(path, "newcomer");
    return client && send_call(client->outgoing, 1, "empty", {}) &&
           next_reply(client->incoming, std::chrono::milliseconds(10000)).kind != 0;
}

int newcomer(const char* path)
{
    if (!become_attacker())
        return say("error setuid"), 1;
    say(new_connection_served(path) ? "done served" : "done refused");
    wait_for_end_of_input();
    return 0;
}

int one_connection_each(const char* path)
{
    constexpr int users = 128;
    int told[2] = {-1, -1};
    if (::pipe2(told, O_CLOEXEC) != 0)
        return say("error pipe"), 1;
    const uid_t first = attacker_uid;
    for (int i = 0; i < users; ++i) {
        if (::fork() != 0)
            continue;
        ::close(told[0]);
        attacker_uid = first - static_cast<uid_t>(i);
        const auto client = become_attacker() ? connect_client(path, "one-of-many") : nullptr;
        const bool connected = client != nullptr;
        const char outcome = connected ? 'y' : 'n';
        (void)::write(told[1], &outcome, 1);
        if (connected)
            wait_for_end_of_input(); // the connection goes with the process
        ::_exit(0);
    }
    ::close(told[1]);
    int connected = 0;
    for (int i = 0; i < users; ++i) {
        char outcome = 0;
        if (::read(told[0], &outcome, 1) != 1)
            break;
        connected += outcome == 'y' ? 1 : 0;
    }
    say("done " + std::to_string(connected));
    wait_for_end_of_input();
    return 0;
}

int hand_over_descriptors(const char* path)
{
    if (!become_attacker())
        return say("error setuid"), 1;
    (void)::signal(SIGPIPE, SIG_IGN); // a pipe without reader answers EPIPE
    auto client = connect_client(path);
    if (!client)
        return say("error handshake"), 1;
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return say("error pipe"), 1;
    unique_fd read_end(ends[0]);
    const unique_fd write_end(ends[1]);
    unique_fd sealed(::memfd_create("hostile-param", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!sealed || ::ftruncate(sealed.get(), off_t{1} << 20) != 0 ||
        ::fcntl(sealed.get(), F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW) != 0)
        return say("error memfd"), 1;
    const object_handover_bytes handover = make_object_handover(1);
    const std::byte junk[8]{};
    int sends = 0;
    int refused = 0;
    const auto try_send = [&](std::span<const std::byte> bytes, std::initializer_list<int> descriptors) {
        ++sends;
        const std::error_code failed = ipc_rpc::impl_linux::send_control_message(
            client->made.socket.get(), bytes, std::span(descriptors.begin(), descriptors.size()));
        if (failed == std::errc::operation_not_permitted)
            ++refused;
    };
    try_send(handover, {sealed.get()});
    try_send(handover, {read_end.get()});
    try_send(junk, {read_end.get(), sealed.get(), read_end.get(), sealed.get()});
    read_end.reset();
    sealed.reset();
    bool orphaned = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!orphaned && std::chrono::steady_clock::now() < until) {
        const std::byte one{};
        orphaned = ::write(write_end.get(), &one, 1) < 0 && errno == EPIPE;
        if (!orphaned)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const bool served = new_connection_served(path);
    say("done " + std::to_string(sends) + " " + std::to_string(refused) + " " + std::to_string(orphaned ? 1 : 0) +
        " " + std::to_string(served ? 1 : 0));
    wait_for_end_of_input();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4)
        return 2;
    const char* path = argv[1];
    const std::string_view attack = argv[2];
    if (argc == 4)
        attacker_uid = static_cast<uid_t>(std::stoul(argv[3]));
    const client_announce_bytes proper = make_client_announce("hostile");
    if (attack == "scribble")
        return scribble(path);
    if (attack == "short-announce")
        return bad_announce(path, std::span(proper).first(proper.size() - 1), 1);
    if (attack == "double-announce")
        return bad_announce(path, proper, 2);
    if (attack == "no-announce")
        return bad_announce(path, {}, 0);
    if (attack == "idle-connections")
        return idle_connections(path);
    if (attack == "partial-calls")
        return partial_calls(path);
    if (attack == "flood")
        return flood(path, "empty", false);
    if (attack == "flood-in-memory")
        return flood(path, "empty_inline", true);
    if (attack == "starve")
        return starve(path);
    if (attack == "slow-calls")
        return slow_calls(path);
    if (attack == "hold-memory")
        return hold_memory(path);
    if (attack == "hoard-results")
        return hoard_results(path);
    if (attack == "unread-handovers")
        return unread_handovers(path);
    if (attack == "hold-declared")
        return hold_declared(path, true);
    if (attack == "stall-declared")
        return hold_declared(path, false);
    if (attack == "gated-calls")
        return gated_calls(path);
    if (attack == "unread-refusals")
        return unread_refusals(path);
    if (attack == "gated-churn")
        return gated_churn(path);
    if (attack == "waiting-connections")
        return waiting_connections(path);
    if (attack == "connect-flood")
        return connect_flood(path);
    if (attack == "newcomer")
        return newcomer(path);
    if (attack == "hold-connections")
        return hold_connections(path);
    if (attack == "hand-over")
        return hand_over_descriptors(path);
    if (attack == "one-each")
        return one_connection_each(path);
    return 2;
}

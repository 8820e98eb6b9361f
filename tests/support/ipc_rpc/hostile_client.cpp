// A client that attacks the service, run as a separate process by the
// hostile-client tests: `hostile_client <socket> <attack>`. It reports "done"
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
#include "ipc_rpc/impl/announce_packets.h"
#include "ipc_rpc/impl/rpc_packet.h"
#include "ipc_rpc/linux/control_message.h"
#include "ipc_rpc/linux/shared_memory_impl.h"
#include "ipc_rpc/linux/shm_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace ipc_rpc::impl;
using ipc_rpc::impl_linux::unique_fd;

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

unique_fd connect_to(const char* path)
{
    unique_fd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return {};
    return fd;
}

struct handshake {
    unique_fd socket;
    unique_fd to_client;
    unique_fd from_client;
};

/// Connects and takes the service's announce with its two objects.
std::optional<handshake> start(const char* path)
{
    handshake made;
    made.socket = connect_to(path);
    if (!made.socket)
        return std::nullopt;
    pollfd readable{made.socket.get(), POLLIN, 0};
    if (::poll(&readable, 1, 10000) != 1)
        return std::nullopt;
    std::byte buffer[4096];
    auto received = ipc_rpc::impl_linux::receive_control_message(made.socket.get(), buffer);
    if (!received || received->descriptors.size() != 2)
        return std::nullopt;
    made.to_client = std::move(received->descriptors[0]);
    made.from_client = std::move(received->descriptors[1]);
    return made;
}

bool announce(const handshake& made)
{
    const client_announce_bytes packet = make_client_announce("hostile");
    return !ipc_rpc::impl_linux::send_control_message(made.socket.get(), packet, {});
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

int idle_connections(const char* path)
{
    if (::geteuid() == 0) {
        if (::setgid(47120) != 0 || ::setuid(47120) != 0)
            return say("error setuid"), 1;
        (void)::prctl(PR_SET_DUMPABLE, 1);
    }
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

int flood(const char* path)
{
    auto made = start(path);
    if (!made || !announce(*made))
        return say("error handshake"), 1;
    shm_channel outgoing(shared_memory_impl::open(std::move(made->from_client)));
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
        std::memcpy(packet.name, "empty", 5);
        std::memcpy(slot.data(), &packet, sizeof packet);
        (void)outgoing.push_packet(slot);
    }
    if (!reported)
        say("done");
    wait_for_end_of_input();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const char* path = argv[1];
    const std::string_view attack = argv[2];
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
        return flood(path);
    return 2;
}

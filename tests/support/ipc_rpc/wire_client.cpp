// The wire-format client of the attacking programs.
#include "support/ipc_rpc/wire_client.h"

#include "ipc_rpc/impl/announce_packets.h"
#include "ipc_rpc/impl/packet_writer.h"
#include "ipc_rpc/impl/rpc_packet.h"
#include "ipc_rpc/linux/control_message.h"
#include "ipc_rpc/linux/shared_memory_impl.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <thread>

namespace ipc_rpc_test {

using namespace ipc_rpc::impl;
using ipc_rpc::impl_linux::unique_fd;

unique_fd connect_to(const char* path)
{
    unique_fd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most one byte less than the array is copied, and the zeroed address supplies the ending
    // null.
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return {};
    return fd;
}

std::optional<handshake> start(const char* path)
{
    handshake made;
    made.socket = connect_to(path);
    if (!made.socket)
        return std::nullopt;
    pollfd readable{made.socket.get(), POLLIN, 0};
    // Both a timeout after 10 s and a failed poll give no handshake.
    if (::poll(&readable, 1, 10000) != 1)
        return std::nullopt;
    std::byte buffer[4096];
    auto received = ipc_rpc::impl_linux::receive_control_message(made.socket.get(), buffer);
    // The order is fixed: first the object the service writes replies to, then the one the client
    // writes calls to. Any other number of descriptors ends the handshake.
    if (!received || received->descriptors.size() != 2)
        return std::nullopt;
    made.to_client = std::move(received->descriptors[0]);
    made.from_client = std::move(received->descriptors[1]);
    return made;
}

bool announce(const handshake& made, std::string_view client_id)
{
    const client_announce_bytes packet = make_client_announce(client_id);
    // The send yields an error value that is false on success, hence the negation.
    return !ipc_rpc::impl_linux::send_control_message(made.socket.get(), packet, {});
}

std::unique_ptr<wire_client> connect_client(const char* path, std::string_view client_id)
{
    auto made = start(path);
    if (!made || !announce(*made, client_id))
        return nullptr;
    // Both descriptors are moved out before the handshake itself is moved into the client, so of
    // the three only its socket is still held there. What comes from the client is its outgoing
    // channel.
    auto from_client = shared_memory_impl::open(std::move(made->from_client));
    auto to_client = shared_memory_impl::open(std::move(made->to_client));
    return std::unique_ptr<wire_client>(
        new wire_client{std::move(*made), shm_channel(std::move(from_client)), shm_channel(std::move(to_client))});
}

std::span<std::byte> next_slot(shm_channel& channel)
{
    std::span<std::byte> slot;
    // Waits in slices of 200 ms so that a channel closed meanwhile is noticed. There is no limit
    // on the whole wait: while the channel stays open and full, this does not return.
    while (slot.empty() && !channel.is_closed())
        slot = channel.acquire_send_slot_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
    return slot.empty() ? slot : slot.first(packet_slot_size);
}

bool send_call(shm_channel& channel, uint64_t seq_id, std::string_view name, std::span<const std::byte> block,
               ipc_rpc::object_handle handle)
{
    const std::span<std::byte> slot = next_slot(channel);
    if (slot.empty())
        return false;
    // The declared size equals the bytes in this packet, so the call is complete with it and no
    // further step follows.
    write_call_start(slot, seq_id, 0, handle, name, static_cast<uint32_t>(block.size()), block);
    return channel.push_packet(slot);
}

bool send_close(shm_channel& channel, uint64_t seq_id, ipc_rpc::object_handle handle)
{
    const std::span<std::byte> slot = next_slot(channel);
    if (slot.empty())
        return false;
    write_call_close(slot, seq_id, ipc_rpc::rpc_flag_no_reply, handle);
    return channel.push_packet(slot);
}

// Takes packets in ring order and does not compare sequence numbers, so a caller that wants the
// answer to one certain call must have no other reply outstanding.
reply next_reply(shm_channel& incoming, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    // A closed ring answers every pop at once with nothing, whatever its
    // indices say: without this look the loop spun until `end`.
    while (std::chrono::steady_clock::now() < end && !incoming.is_closed()) {
        // Equal indices mean an empty ring. Sleeping here, before any pop, keeps the wait within
        // the limit to about a millisecond.
        if (incoming.direction()->page().filled_read == incoming.direction()->page().filled_write) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        auto popped = incoming.pop();
        if (popped.kind != shm_pop_result::packet)
            continue;
        reply got;
        rpc_packet_header header{};
        std::memcpy(&header, popped.packet_slot.data(), sizeof header);
        got.kind = header.type();
        if (header.type() == static_cast<uint8_t>(rpc_packet_type::ret_err))
            std::memcpy(&got.code, popped.packet_slot.data() + offsetof(ret_err_packet, code), sizeof got.code);
        // The size is read from shared memory, so it must cover the header and stay inside the
        // slot before it bounds the copy. A packet 8 bytes longer than the header gives a block of
        // 8 bytes; a size out of range leaves the block empty.
        if (header.type() == static_cast<uint8_t>(rpc_packet_type::ret_start) &&
            header.packet_size >= short_header_size && header.packet_size <= popped.packet_slot.size())
            got.block.assign(popped.packet_slot.begin() + short_header_size,
                             popped.packet_slot.begin() + header.packet_size);
        // Released only after everything needed has been copied out, because the sender may then
        // use the slot again.
        incoming.release_slot(popped.packet_slot);
        return got;
    }
    // A timeout and a closed ring look the same to the caller: kind 0.
    return {};
}

} // namespace ipc_rpc_test

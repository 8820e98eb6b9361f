// The attack bodies; each runs in a process of its own and never returns.
#include "support/service_attack/attacks.h"

#include "support/ipc_rpc/descriptor_passing.h"
#include "support/ipc_rpc/held_pipe.h"
#include "support/ipc_rpc/lingering_sockets.h"
#include "support/ipc_rpc/wire_client.h"
#include "support/service_process/service_client.h"

#include "ipc_rpc/impl/packet_writer.h"
#include "ipc_rpc/impl/rpc_packet.h"
#include "ipc_rpc/linux/control_message.h"
#include "ipc_rpc/resource_limits.h"
#include "ipc_rpc/rpc_codec.h"
#include "usb_camera/u3v_protocol.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <expected>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace service_attack {

namespace {

/// The progress counter of the attacker this process is (none in others).
std::atomic<std::uint64_t>* own_progress = nullptr;

using opened_handle = std::expected<std::uint64_t, std::error_code>;
using read_bytes = std::expected<std::vector<std::byte>, std::error_code>;

/// The in-process client's interface object of the cameras; 0 when that failed.
std::uint64_t open_interface(service_test::service_client& client, const target& where)
{
    const auto system = client.create_service_instance();
    if (!system)
        return 0;
    const auto interface =
        client.call_as<opened_handle>(*system, "open_interface", std::string_view(where.adapter));
    return interface && *interface ? **interface : 0;
}

/// `camera` opened through `interface` with `mode` (1 read, 2 write); 0 when that failed.
std::uint64_t open_device(service_test::service_client& client, std::uint64_t interface, const std::string& camera,
                          std::uint32_t mode)
{
    if (interface == 0)
        return 0;
    const auto device = client.call_as<opened_handle>(interface, "open_device", std::string_view(camera), mode);
    return device && *device ? **device : 0;
}

/// A connection of the in-process client with `camera` open read-only; 0 when that failed.
std::uint64_t open_camera(service_test::service_client& client, const target& where, const std::string& camera)
{
    return open_device(client, open_interface(client, where), camera, 1);
}

/// `connections` connections reading `bytes` at `address` of `camera` in a loop.
void read_in_a_loop(const target& where, const std::string& camera, int connections, std::uint64_t address,
                    std::uint64_t bytes)
{
    std::vector<std::jthread> readers;
    for (int i = 0; i < connections; ++i)
        readers.emplace_back([&] {
            for (;;) {
                service_test::service_client client(where.sandbox, "reader");
                const std::uint64_t device = client.connected() ? open_camera(client, where, camera) : 0;
                if (device == 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    continue;
                }
                note_progress();
                // A failed read may mean a lost connection: a new one, rather
                // than failing calls on a dead one for the rest of the run.
                for (;;) {
                    const auto read = client.call_as<read_bytes>(device, "read_mem", address, bytes,
                                                                 std::uint32_t{0}, std::uint64_t{0});
                    if (!read || !*read)
                        break;
                    note_progress();
                }
            }
        });
}

/// Takes every reply in the ring; the code that ended call `seq_id` (0 for
/// a result), or nothing while it goes on.
std::optional<std::int32_t> call_end(ipc_rpc::impl::shm_channel& incoming, std::uint64_t seq_id)
{
    using namespace ipc_rpc::impl;
    std::optional<std::int32_t> code;
    while (incoming.direction()->page().filled_read != incoming.direction()->page().filled_write) {
        auto popped = incoming.pop();
        if (popped.kind != shm_pop_result::packet)
            break;
        rpc_packet_header header{};
        std::memcpy(&header, popped.packet_slot.data(), sizeof header);
        if (header.seq_id == seq_id) {
            std::int32_t error = 0;
            if (header.type() == static_cast<std::uint8_t>(rpc_packet_type::ret_err))
                std::memcpy(&error, popped.packet_slot.data() + offsetof(ret_err_packet, code), sizeof error);
            code = error;
        }
        incoming.release_slot(popped.packet_slot);
    }
    return code;
}

} // namespace

attacker::attacker(uid_t uid, const std::function<void()>& body)
{
    void* shared = ::mmap(nullptr, sizeof(std::atomic<std::uint64_t>), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared != MAP_FAILED)
        progress_ = new (shared) std::atomic<std::uint64_t>(0);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)
            ::_exit(1);
        // A program that dies without its destructors (a watchdog's abort)
        // takes its attackers along. Asked after the change of user, which
        // clears it, and checked once, since the parent may be gone already.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(1);
        own_progress = progress_;
        body();
        ::_exit(0);
    }
}

attacker::~attacker()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (progress_ != nullptr)
        ::munmap(progress_, sizeof(std::atomic<std::uint64_t>));
}

std::uint64_t attacker::progress() const
{
    return progress_ != nullptr ? progress_->load(std::memory_order_relaxed) : 0;
}

void note_progress()
{
    if (own_progress != nullptr)
        own_progress->fetch_add(1, std::memory_order_relaxed);
}

void attacker::pause() const
{
    ::kill(pid_, SIGSTOP);
}

void attacker::resume() const
{
    ::kill(pid_, SIGCONT);
}

void lingering_descriptors(const target& where)
{
    ipc_rpc_test::lingering_sockets sockets;
    for (;;) {
        if (!sockets.make(4))
            continue;
        if (auto made = ipc_rpc_test::start(where.socket_path.c_str())) {
            const std::byte junk[8]{};
            if (!ipc_rpc::impl_linux::send_control_message(made->socket.get(), junk, sockets.take(4)))
                note_progress();
        } else {
            (void)sockets.take(4);
        }
        sockets.drop_handed();
        sockets.release_peers(200); // within the attacker's own descriptors
    }
}

void unread_control_socket(const target& where)
{
    std::uint64_t seq_id = 0;
    for (;;) {
        auto client = ipc_rpc_test::connect_client(where.socket_path.c_str(), "unread");
        if (!client)
            continue;
        const auto call = [&](std::uint64_t handle, std::string_view name, const std::vector<std::byte>& params) {
            if (!ipc_rpc_test::send_call(client->outgoing, ++seq_id, name, params, handle))
                return std::uint64_t{0};
            // Not long: once its socket is full of objects it never takes, the
            // connection gets no more answers until the service ends it (a
            // few hundred opens at a descriptor limit of 20000), and the
            // attack goes on with a new one meanwhile.
            const auto got = ipc_rpc_test::next_reply(client->incoming, std::chrono::milliseconds(1000));
            ipc_rpc::rpc_param_reader reader{std::span<const std::byte>(got.block)};
            std::uint64_t handle_out = 0;
            if (name == "open_device" || name == "open_interface") {
                opened_handle result;
                return ipc_rpc::decode(reader, result) && result ? *result : 0;
            }
            return ipc_rpc::decode(reader, handle_out) ? handle_out : 0;
        };
        const std::uint64_t system = call(0, "create_service_instance", {});
        std::vector<std::byte> params;
        ipc_rpc::encode(params, std::string_view(where.adapter));
        const std::uint64_t interface = system != 0 ? call(system, "open_interface", params) : 0;
        while (interface != 0) {
            params.clear();
            ipc_rpc::encode(params, std::string_view(where.measured_camera));
            ipc_rpc::encode(params, std::uint32_t{1});
            const std::uint64_t device = call(interface, "open_device", params);
            if (device == 0 || !ipc_rpc_test::send_close(client->outgoing, ++seq_id, device))
                break;
            note_progress();
        }
    }
}

void half_sent_blocks(const target& where)
{
    using namespace ipc_rpc::impl;
    // As many calls as the user's bound of held bytes takes, each as large
    // as one connection may hold: the user's maximum in all. A call refused
    // for its size (43) is started again a little smaller.
    const ipc_rpc::resource_limits limits;
    const std::uint64_t per_call =
        std::min({limits.partial_call_bytes, limits.peer_bytes_per_uid, std::uint64_t{0xFFFF'0000}});
    const auto calls = static_cast<std::size_t>((limits.peer_bytes_per_uid + per_call - 1) / per_call);
    constexpr std::uint32_t step_down = 64 * 1024;
    constexpr std::int32_t refused = 43;
    struct held_call {
        std::unique_ptr<ipc_rpc_test::wire_client> client;
        std::uint64_t seq_id = 0;
        std::uint64_t offset = 0; // 0: no call under way
        std::uint32_t declared = 0;
    };
    std::vector<held_call> held(calls);
    for (held_call& each : held)
        each.declared = static_cast<std::uint32_t>(per_call);
    const std::vector<std::byte> chunk(max_short_chunk, std::byte{0x5a});
    for (;;) {
        for (held_call& each : held) {
            if (!each.client || each.client->outgoing.is_closed()) {
                each.client = ipc_rpc_test::connect_client(where.socket_path.c_str(), "half-sender");
                each.offset = 0;
                if (!each.client)
                    continue;
            }
            if (each.offset != 0) {
                // Dropped or refused: started again below.
                if (const auto ended = call_end(each.client->incoming, each.seq_id)) {
                    if (*ended == refused && each.declared > 2 * step_down)
                        each.declared -= step_down;
                    each.offset = 0;
                }
            }
            const bool starting = each.offset == 0;
            // A step now and then: the block is under way, never whole.
            if (!starting && each.offset + max_short_chunk >= each.declared - 1)
                continue;
            const std::span<std::byte> slot = ipc_rpc_test::next_slot(each.client->outgoing);
            if (slot.empty())
                continue;
            if (starting) {
                ++each.seq_id;
                write_call_start(slot, each.seq_id, 0, 0, "create_service_instance", each.declared,
                                 std::span(chunk).first(max_call_start_chunk));
                each.offset = max_call_start_chunk;
            } else {
                write_step(slot, rpc_packet_type::call_step, each.seq_id, each.offset, chunk);
                each.offset += max_short_chunk;
            }
            if (each.client->outgoing.push_packet(slot))
                note_progress();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

void large_reads_of_another_camera(const target& where)
{
    read_in_a_loop(where, where.other_camera, 3, usb_camera::u3v::layout::xml_base, where.other_camera_bytes);
}

void reads_against_the_gate(const target& where)
{
    read_in_a_loop(where, where.measured_camera, 4, usb_camera::u3v::layout::scratch_base, 64 * 1024);
}

void events_to_many_objects(const target& where)
{
    using written = std::expected<std::uint64_t, std::error_code>;
    // Objects over several connections: one connection's calls would wait
    // for each other's opens.
    constexpr int holders = 8;
    std::vector<std::jthread> threads;
    for (int i = 0; i < holders; ++i)
        threads.emplace_back([&] {
            service_test::service_client client(where.sandbox, "listener");
            const std::uint64_t interface = client.connected() ? open_interface(client, where) : 0;
            // Opens until the user's bound refuses one; the objects stay.
            while (open_device(client, interface, where.other_camera, 1) != 0)
                note_progress();
            for (;;)
                std::this_thread::sleep_for(std::chrono::seconds(1));
        });
    const std::array<std::byte, 4> fire{std::byte{1}, std::byte{0}, std::byte{0}, std::byte{0}};
    for (;;) {
        service_test::service_client client(where.sandbox, "event-firer");
        const std::uint64_t device =
            client.connected() ? open_device(client, open_interface(client, where), where.other_camera, 2) : 0;
        if (device == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        for (;;) {
            const auto done = client.call_as<written>(
                device, "write_mem", usb_camera::u3v::layout::eirm_base + usb_camera::u3v::eirm::event_test_control,
                std::span<const std::byte>(fire), std::uint32_t{0}, std::uint64_t{0});
            if (!done || !*done)
                break;
            note_progress();
        }
    }
}

void pipes_held_by_a_splice(const target& where)
{
    constexpr std::size_t held_at_once = 16;
    std::deque<std::unique_ptr<ipc_rpc_test::held_pipe>> held;
    for (;;) {
        if (held.size() == held_at_once)
            held.pop_front(); // its splice ends, and the service's close with it
        auto& made = held.emplace_back(std::make_unique<ipc_rpc_test::held_pipe>());
        if (!made->made())
            std::_Exit(1);
        if (auto client = ipc_rpc_test::connect_client(where.socket_path.c_str(), "held-pipe")) {
            const std::byte junk[8]{};
            const int descriptors[] = {made->read_end()};
            if (!ipc_rpc::impl_linux::send_control_message(client->made.socket.get(), junk, descriptors))
                note_progress();
        }
        (void)made->take_read_end(); // the service's copy is the last one
    }
}

void filled_closing_lanes(const target& where)
{
    for (;;) {
        ipc_rpc_test::lingering_sockets sockets;
        std::vector<std::unique_ptr<ipc_rpc_test::wire_client>> clients;
        for (int i = 0; i < 31; ++i)
            if (auto client = ipc_rpc_test::connect_client(where.socket_path.c_str(), "lane-filler"))
                clients.push_back(std::move(client));
        if (clients.empty() || !sockets.make(1)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        int pair[2] = {-1, -1};
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
            std::_Exit(1);
        const ipc_rpc::impl_linux::unique_fd carrier(pair[0]);
        ipc_rpc::impl_linux::unique_fd sender(pair[1]);
        const ipc_rpc::impl_linux::unique_fd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        std::vector<int> carried(252, null.get());
        carried.push_back(sockets.take(1).front());
        (void)ipc_rpc_test::send_descriptors(sender.get(), "x", carried);
        sockets.drop_queued(); // before the service can take it: its close is then the last
        sender.reset();
        const std::byte junk[8]{};
        const int handed[] = {carrier.get()};
        if (!ipc_rpc::impl_linux::send_control_message(clients.front()->made.socket.get(), junk, handed))
            note_progress();
        // The rest once the service has taken it (and ended that connection
        // for the junk): its lane then waits in the lingering socket's close.
        pollfd ended{clients.front()->made.socket.get(), POLLRDHUP, 0};
        (void)::poll(&ended, 1, 5000);
        const int four[] = {null.get(), null.get(), null.get(), null.get()};
        for (std::size_t i = 1; i < clients.size(); ++i)
            if (!ipc_rpc::impl_linux::send_control_message(clients[i]->made.socket.get(), junk, four))
                note_progress();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        sockets.release_peers(0);
    }
}

void busy_loop(const target&)
{
    for (std::uint64_t turn = 1;; ++turn) {
        // Kept by the compiler, though it does nothing.
        asm volatile("" ::: "memory");
        if (turn % (std::uint64_t{1} << 26) == 0)
            note_progress();
    }
}

void objects_filling_the_bytes(const target& where)
{
    service_test::service_client client(where.socket_path, "object-filler");
    const auto system = client.connected() ? client.create_service_instance() : opened_handle(std::unexpected(std::error_code()));
    for (bool refused = false;;) {
        const auto interface =
            system ? client.call_as<opened_handle>(*system, "open_interface", std::string_view(where.adapter))
                   : opened_handle(std::unexpected(std::error_code()));
        refused = refused || !interface || !*interface;
        note_progress();
        if (refused)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void write_opens_of_the_camera(const target& where)
{
    // Over several connections, as the objects a user may hold span them;
    // each keeps its opens (and the blocks handed with them) until killed.
    constexpr int connections = 8;
    constexpr int opens_per_connection = 64;
    std::vector<std::unique_ptr<service_test::service_client>> clients;
    std::vector<std::uint64_t> interfaces;
    bool refused = false;
    int held = 0;
    for (int i = 0; i < connections && !refused; ++i) {
        auto& client = clients.emplace_back(std::make_unique<service_test::service_client>(where.sandbox, "write-opener"));
        const std::uint64_t interface = client->connected() ? open_interface(*client, where) : 0;
        if (interface == 0)
            break;
        interfaces.push_back(interface);
        for (int opened = 0; opened < opens_per_connection && !refused; ++opened) {
            refused = open_device(*client, interface, where.measured_camera, 2) == 0;
            held += refused ? 0 : 1;
            note_progress();
        }
    }
    // What the run's figures are of (the opens asked for again later are
    // refused, or held as well).
    std::printf("  uid %u holds %d write opens\n", static_cast<unsigned>(::getuid()), held);
    std::fflush(stdout);
    for (std::size_t turn = 0;; ++turn) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (interfaces.empty())
            continue;
        (void)open_device(*clients[turn % interfaces.size()], interfaces[turn % interfaces.size()],
                          where.measured_camera, 2);
        note_progress();
    }
}

void acquisition_writes_of_another_user(const target& where)
{
    using written = std::expected<std::uint64_t, std::error_code>;
    for (;;) {
        service_test::service_client client(where.sandbox, "acquisition-writer");
        const std::uint64_t device =
            client.connected() ? open_device(client, open_interface(client, where), where.other_camera, 2) : 0;
        const auto width = device != 0 ? client.call_as<read_bytes>(device, "read_mem", usb_camera::u3v::feature::width,
                                                                    std::uint64_t{4}, std::uint32_t{0}, std::uint64_t{0})
                                       : read_bytes(std::unexpected(std::error_code()));
        if (!width || !*width || (*width)->size() != 4) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        std::uint32_t same_width = 0;
        std::memcpy(&same_width, (*width)->data(), 4);
        namespace u3v = usb_camera::u3v;
        const std::pair<std::uint64_t, std::uint32_t> writes[] = {
            {u3v::feature::acquisition_mode, u3v::acquisition_mode::single_frame},
            {u3v::feature::acquisition_stop, 1},
            {u3v::feature::tl_params_locked, 0},
            {u3v::layout::sirm_base + u3v::sirm::si_control, 0},
            {u3v::feature::width, same_width},
        };
        // Refused (16) while another client holds the stream, and counted
        // only then; a lost connection (no reply) starts a new one.
        for (bool connected = true; connected;) {
            for (const auto& [address, value] : writes) {
                std::array<std::byte, 4> bytes{};
                std::memcpy(bytes.data(), &value, 4);
                const auto done = client.call_as<written>(device, "write_mem", address,
                                                          std::span<const std::byte>(bytes), std::uint32_t{0},
                                                          std::uint64_t{0});
                if (!done) {
                    connected = false;
                    break;
                }
                if (!*done && done->error() == std::errc::device_or_resource_busy)
                    note_progress();
            }
        }
    }
}

} // namespace service_attack

// The other process of the endpoint tests. Each mode plays one side of a
// connection, reports on stdout line by line and ends when its stdin closes:
//
//   server <socket> <name>           a real server with the endpoint test functions;
//                                    "ready", or "error <value>"; "blocked" when "block" runs
//   small-budget-server <socket> <name>  the same, holding at most 8 MiB of half-received
//                                    blocks per connection, 16 MiB per user, 24 MiB in all,
//                                    and never dropping a stalled block (a busy machine
//                                    can take the default 5 s to send the blocks that
//                                    fill the bound)
//   server-1024 <socket> <name>      the same as server, at a descriptor limit (soft and
//                                    hard) of 1024
//   client <socket> <name>           a real client that offers "hang" (never returns),
//                                    registers an object in the service and lets the
//                                    service remember its connection; "ready <handle>"
//   fake-server <socket> <hex>       listens, sends the given bytes to the first client; "sent"
//                                    (no bytes: closes its connection at once)
//   fake-server-as <socket> <uid>    as user <uid>: listens and accepts; "ready", then
//                                    "accepted" for the first client
//   raw-client <socket> <uid>        as user <uid>: connects, takes the service's announce and
//                                    its descriptors without mapping anything;
//                                    "fds <pid> <to_client fd> <from_client fd>"
//   try-open <path> <uid>            as user <uid>: opens a file read-write (a /proc/<pid>/fd
//                                    entry); "opened" or "errno <value>"
#include "support/ipc_rpc/endpoint_test_functions.h"
#include "support/ipc_rpc/golden_bytes.h"

#include "gds_service/rpc/genicam_error_registration.h"
#include "ipc_rpc/client/client_instance.h"
#include "ipc_rpc/impl/announce_packets.h"
#include "ipc_rpc/linux/control_message.h"
#include "ipc_rpc/rpc_call_context.h"
#include "ipc_rpc/resource_limits.h"
#include "ipc_rpc/rpc_codec.h"
#include "ipc_rpc/server/service.h"
#include "ipc_rpc/service_id.h"
#include "support/ipc_rpc/patient_connect.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

void say(const std::string& line)
{
    const std::string text = line + "\n";
    (void)::write(STDOUT_FILENO, text.data(), text.size());
}

void wait_for_end_of_input()
{
    char ignored[64];
    while (::read(STDIN_FILENO, ignored, sizeof ignored) > 0) {
    }
}

bool become_user(const char* uid_text)
{
    const auto uid = static_cast<uid_t>(std::strtoul(uid_text, nullptr, 10));
    // A process that changed its user is not dumpable, so even its new user
    // could not look into its /proc entry; a program started by that user is.
    return ::setgid(static_cast<gid_t>(uid)) == 0 && ::setuid(uid) == 0 && ::prctl(PR_SET_DUMPABLE, 1) == 0;
}

sockaddr_un socket_address(const char* path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    return address;
}

int run_server(const ipc_rpc::service_id& id, const ipc_rpc::resource_limits& limits = {})
{
    gds_service::rpc::register_genicam_error_category();
    ipc_rpc_test::endpoint_test_hooks hooks;
    hooks.on_blocked = [] { say("blocked"); };
    ipc_rpc::rpc_function_registrar registrar;
    ipc_rpc_test::register_endpoint_test_functions(registrar, hooks);
    ipc_rpc::server::service server(limits);
    if (std::error_code error = server.start(id, registrar)) {
        say("error " + std::to_string(error.value()));
        return 1;
    }
    say("ready");
    wait_for_end_of_input();
    return 0;
}

int run_client(const ipc_rpc::service_id& id)
{
    gds_service::rpc::register_genicam_error_category();
    ipc_rpc::rpc_function_registrar registrar;
    registrar.add_function("hang", [](ipc_rpc::rpc_call_context&) {
        for (;;)
            ::pause();
        return ipc_rpc::status::success;
    });
    ipc_rpc::client::client_instance client;
    auto connection = ipc_rpc_test::connect_patiently(client, "peer-client [pid=" + std::to_string(::getpid()) + "]",
                                                      id, registrar.tables(), nullptr, nullptr);
    if (!connection) {
        say("error " + std::to_string(connection.error().value()));
        return 1;
    }
    std::vector<std::byte> handle_block;
    std::vector<std::byte> nothing;
    if ((*connection)->call(0, "make_object", {}, handle_block, 0) ||
        (*connection)->call(0, "remember_connection", {}, nothing, 0)) {
        say("error call");
        return 1;
    }
    ipc_rpc::rpc_param_reader reader(std::move(handle_block));
    uint64_t handle = 0;
    ipc_rpc::decode(reader, handle);
    say("ready " + std::to_string(handle));
    wait_for_end_of_input();
    return 0;
}

int run_fake_server(const char* path, std::string_view hex)
{
    const std::vector<std::byte> bytes = ipc_rpc_test::from_hex(hex);
    const int listener = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    const sockaddr_un address = socket_address(path);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 4) != 0) {
        say("error " + std::to_string(errno));
        return 1;
    }
    say("ready");
    int client = ::accept(listener, nullptr, nullptr);
    // No bytes: the client is turned away, as the service does at a limit.
    if (client >= 0 && bytes.empty()) {
        ::close(client);
        client = -1;
    } else if (client < 0 ||
               ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
        say("error send");
        return 1;
    }
    say("sent");
    wait_for_end_of_input();
    if (client >= 0)
        ::close(client);
    ::close(listener);
    ::unlink(path);
    return 0;
}

int run_fake_server_as(const char* path, const char* uid)
{
    if (!become_user(uid)) {
        say("error setuid");
        return 1;
    }
    const int listener = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    const sockaddr_un address = socket_address(path);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0) {
        say("error " + std::to_string(errno));
        return 1;
    }
    say("ready");
    const int client = ::accept(listener, nullptr, nullptr);
    say(client >= 0 ? "accepted" : "error accept");
    wait_for_end_of_input();
    ::close(client);
    ::close(listener);
    ::unlink(path);
    return 0;
}

int run_raw_client(const char* path, const char* uid)
{
    // The socket's folder may lie below folders only root can pass (a
    // test's TMPDIR): enter it first and connect by the relative name.
    const std::string full(path);
    const std::size_t slash = full.rfind('/');
    if (slash == std::string::npos || ::chdir(full.substr(0, slash).c_str()) != 0 || !become_user(uid)) {
        say("error setuid");
        return 1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    const sockaddr_un address = socket_address(full.substr(slash + 1).c_str());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        say("error " + std::to_string(errno));
        return 1;
    }
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, 10000) != 1) {
        say("error poll");
        return 1;
    }
    std::byte packet[4096];
    auto received = ipc_rpc::impl_linux::receive_control_message(fd, packet);
    if (!received || received->length != sizeof(ipc_rpc::impl::service_announce_packet) ||
        received->descriptors.size() != 2) {
        say("error announce");
        return 1;
    }
    say("fds " + std::to_string(::getpid()) + " " + std::to_string(received->descriptors[0].get()) + " " +
        std::to_string(received->descriptors[1].get()));
    wait_for_end_of_input();
    ::close(fd);
    return 0;
}

int run_try_open(const char* name, const char* uid)
{
    if (!become_user(uid)) {
        say("error setuid");
        return 1;
    }
    const int fd = ::open(name, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        say("errno " + std::to_string(errno));
        return 0;
    }
    ::close(fd);
    say("opened");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    // stdout carries the report lines; log lines go to stderr.
    spdlog::set_default_logger(spdlog::stderr_logger_mt("peer"));
    const std::string_view mode = argv[1];
    if (mode == "server")
        return run_server({argv[2], argv[3]});
    if (mode == "small-budget-server") {
        ipc_rpc::resource_limits limits;
        limits.partial_call_bytes = 8u << 20;
        limits.peer_bytes_per_uid = 16u << 20;
        limits.peer_bytes_total = 24u << 20;
        limits.partial_call_stall = std::chrono::hours(1);
        return run_server({argv[2], argv[3]}, limits);
    }
    if (mode == "paced-server") {
        // Slow turns and a small per-user bound, so that connections wait
        // and run into the bound within a test's seconds.
        ipc_rpc::resource_limits limits;
        limits.connection_burst_per_uid = 4;
        limits.connection_interval_per_uid = std::chrono::seconds(1);
        limits.max_connections_per_uid = 12;
        limits.max_connections = 64;
        return run_server({argv[2], argv[3]}, limits);
    }
    if (mode == "patient-reply-server") {
        // Replies wait a minute for a slot before a connection is ended, so
        // that a test can tell "served beside connections that never read"
        // from "served once they were ended" on a machine of any load.
        ipc_rpc::resource_limits limits;
        limits.reply_slot_wait = std::chrono::seconds(60);
        return run_server({argv[2], argv[3]}, limits);
    }
    if (mode == "server-1024") {
        const rlimit limit{1024, 1024};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return 2;
        return run_server({argv[2], argv[3]});
    }
    if (mode == "client")
        return run_client({argv[2], argv[3]});
    if (mode == "fake-server")
        return run_fake_server(argv[2], argv[3]);
    if (mode == "fake-server-as")
        return run_fake_server_as(argv[2], argv[3]);
    if (mode == "raw-client")
        return run_raw_client(argv[2], argv[3]);
    if (mode == "try-open")
        return run_try_open(argv[2], argv[3]);
    return 2;
}

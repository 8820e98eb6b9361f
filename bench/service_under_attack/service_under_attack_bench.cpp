// Another user's calls while one user attacks the service, each attack
// measured side by side with the unloaded figures in one run: the attacker
// runs in blocks and is stopped (SIGSTOP) between them, and the victim's
// calls are timed in both kinds of block in turns, so a busy machine weighs
// on both alike. The victim (root) times
//  - an empty call: "enum_interfaces" on its system object, which runs on the
//    service's shared executor threads and touches no camera;
//  - a register read: "read_mem" of 4 bytes of the camera (GenCP over USB);
//  - a new connection: connect, announce and one call (does the acceptor keep
//    taking clients?).
// The attacks, each by processes of uid 65534:
//  1 descriptors whose close blocks: loopback TCP sockets lingering 30 s on
//    unread data, handed over with refused messages, again and again;
//  2 clients that never read their control socket: two connections open the
//    camera and close it in a loop, each open handing over its property block;
//  4 large reads: four read-only connections read 64 KiB of camera memory
//    (64 transfers each) in a loop.
// Printed per attack: p50/p99 of both calls unloaded and attacked, their
// ratio of p99s (held to at most 2), the slowest new connection and whether
// every one was taken. Needs root (the attackers are another user) and the
// umockdev preload.
#include "support/ipc_rpc/lingering_sockets.h"
#include "support/ipc_rpc/wire_client.h"
#include "support/service_process/service_client.h"
#include "support/service_process/service_process.h"
#include "support/service_process/service_sandbox.h"

#include "gds_shared/gds_ipc_interface/device_info.h"
#include "gds_shared/gds_ipc_interface/service_records.h"
#include "ipc_rpc/linux/control_message.h"
#include "ipc_rpc/rpc_codec.h"
#include "ipc_rpc/rpc_error_category.h"
#include "usb_camera/testbed.h"
#include "usb_camera/u3v_protocol.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;
using interface_list = std::vector<gds_ipc_interface::interface_info>;
using device_list = std::vector<gds_ipc_interface::device_info>;
using handle_result = std::expected<std::uint64_t, std::error_code>;
using bytes_result = std::expected<std::vector<std::byte>, std::error_code>;

constexpr uid_t nobody = 65534;
constexpr std::string_view serial = "ATTACKED1";
constexpr std::uint32_t scratch_bytes = 64 * 1024;
constexpr int rounds = 20;
constexpr int calls_per_block = 40;

/// An attacking process of uid 65534 running `body` until it is killed.
class attacker {
public:
    explicit attacker(const std::function<void()>& body)
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
                ::setresuid(nobody, nobody, nobody) != 0)
                ::_exit(1);
            body();
            ::_exit(0);
        }
    }
    ~attacker()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    attacker(const attacker&) = delete;
    attacker& operator=(const attacker&) = delete;
    void pause() const { ::kill(pid_, SIGSTOP); }
    void resume() const { ::kill(pid_, SIGCONT); }

private:
    pid_t pid_ = -1;
};

struct figures {
    std::vector<double> empty_us;
    std::vector<double> read_us;
    std::vector<double> connect_ms;
    int failed = 0;
    int refused_connections = 0;
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

double microseconds_since(clock_type::time_point start)
{
    return std::chrono::duration<double, std::micro>(clock_type::now() - start).count();
}

struct victim {
    service_test::service_client client;
    std::uint64_t system = 0;
    std::uint64_t device = 0;

    void block(figures& into, const service_test::service_sandbox& sandbox, bool probe_connect)
    {
        for (int i = 0; i < calls_per_block; ++i) {
            auto start = clock_type::now();
            if (!client.call_as<interface_list>(system, "enum_interfaces"))
                ++into.failed;
            into.empty_us.push_back(microseconds_since(start));
            start = clock_type::now();
            const auto read = client.call_as<bytes_result>(device, "read_mem", usb_camera::u3v::feature::gain,
                                                           std::uint64_t{4}, std::uint32_t{0}, std::uint64_t{0});
            if (!read || !*read)
                ++into.failed;
            into.read_us.push_back(microseconds_since(start));
        }
        if (!probe_connect)
            return;
        const auto start = clock_type::now();
        service_test::service_client newcomer(sandbox, "newcomer");
        if (!newcomer.connected() || !newcomer.create_service_instance())
            ++into.refused_connections;
        into.connect_ms.push_back(microseconds_since(start) / 1000.0);
    }
};

std::string find_camera(service_test::service_client& client, std::uint64_t interface)
{
    for (int attempt = 0; attempt < 750; ++attempt) {
        for (const auto& listed : client.call_as<device_list>(interface, "enum_devices").value_or(device_list{}))
            if (listed.serial_number == serial)
                return listed.id;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
}

/// Lets another user reach the sandbox's socket.
void open_to_others(const std::filesystem::path& root)
{
    namespace fs = std::filesystem;
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    for (auto folder = root.parent_path(); folder != folder.root_path(); folder = folder.parent_path()) {
        struct stat info {};
        if (::stat(folder.c_str(), &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & S_IXOTH) == 0)
            fs::permissions(folder, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    }
}

// Attack 1: lingering sockets with refused announces, again and again.
void lingering_attack(const std::string& path)
{
    ipc_rpc_test::lingering_sockets sockets;
    for (;;) {
        if (!sockets.make(4))
            continue;
        if (auto made = ipc_rpc_test::start(path.c_str())) {
            const std::byte junk[8]{};
            (void)ipc_rpc::impl_linux::send_control_message(made->socket.get(), junk, sockets.take(4));
        } else {
            (void)sockets.take(4);
        }
        sockets.drop_handed();
        sockets.release_peers(200); // within the attacker's own descriptors
    }
}

// Attack 2: opens and closes of the camera on connections that never read
// their control socket; a connection the service ends is made again.
void unread_socket_attack(const std::string& path, const std::string& adapter, const std::string& camera)
{
    std::uint64_t seq_id = 0;
    for (;;) {
        auto client = ipc_rpc_test::connect_client(path.c_str(), "unread");
        if (!client)
            continue;
        const auto call = [&](std::uint64_t handle, std::string_view name, const std::vector<std::byte>& params) {
            if (!ipc_rpc_test::send_call(client->outgoing, ++seq_id, name, params, handle))
                return std::uint64_t{0};
            const auto got = ipc_rpc_test::next_reply(client->incoming, std::chrono::milliseconds(10000));
            ipc_rpc::rpc_param_reader reader{std::span<const std::byte>(got.block)};
            std::uint64_t handle_out = 0;
            if (name == "open_device" || name == "open_interface") {
                handle_result result;
                return ipc_rpc::decode(reader, result) && result ? *result : 0;
            }
            return ipc_rpc::decode(reader, handle_out) ? handle_out : 0;
        };
        const std::uint64_t system = call(0, "create_service_instance", {});
        std::vector<std::byte> params;
        ipc_rpc::encode(params, std::string_view(adapter));
        const std::uint64_t interface = system != 0 ? call(system, "open_interface", params) : 0;
        while (interface != 0) {
            params.clear();
            ipc_rpc::encode(params, std::string_view(camera));
            ipc_rpc::encode(params, std::uint32_t{1});
            const std::uint64_t device = call(interface, "open_device", params);
            if (device == 0 || !ipc_rpc_test::send_close(client->outgoing, ++seq_id, device))
                break;
        }
    }
}

// Attack 4: four read-only connections reading 64 KiB of camera memory in a loop.
void large_read_attack(const service_test::service_sandbox& sandbox, const std::string& adapter,
                       const std::string& camera)
{
    std::vector<std::jthread> readers;
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            service_test::service_client client(sandbox, "reader");
            const auto system = client.create_service_instance();
            if (!system)
                return;
            const auto interface = client.call_as<handle_result>(*system, "open_interface", std::string_view(adapter));
            if (!interface || !*interface)
                return;
            const auto device =
                client.call_as<handle_result>(**interface, "open_device", std::string_view(camera), std::uint32_t{1});
            if (!device || !*device)
                return;
            for (;;)
                (void)client.call_as<bytes_result>(**device, "read_mem", usb_camera::u3v::layout::scratch_base,
                                                   std::uint64_t{scratch_bytes}, std::uint32_t{0},
                                                   std::uint64_t{0});
        });
}

void report(const char* attack, const figures& quiet, const figures& loaded)
{
    const double empty_ratio = percentile(loaded.empty_us, 0.99) / std::max(1.0, percentile(quiet.empty_us, 0.99));
    const double read_ratio = percentile(loaded.read_us, 0.99) / std::max(1.0, percentile(quiet.read_us, 0.99));
    std::printf("%-34s empty call p50 %7.0f / %7.0f us, p99 %7.0f / %7.0f us (x%.2f) | register read p50 %7.0f / "
                "%7.0f us, p99 %7.0f / %7.0f us (x%.2f) | new connection slowest %6.1f ms, %s | failed calls %d\n",
                attack, percentile(quiet.empty_us, 0.5), percentile(loaded.empty_us, 0.5),
                percentile(quiet.empty_us, 0.99), percentile(loaded.empty_us, 0.99), empty_ratio,
                percentile(quiet.read_us, 0.5), percentile(loaded.read_us, 0.5), percentile(quiet.read_us, 0.99),
                percentile(loaded.read_us, 0.99), read_ratio,
                loaded.connect_ms.empty() ? 0.0 : *std::max_element(loaded.connect_ms.begin(), loaded.connect_ms.end()),
                loaded.refused_connections == 0 ? "all taken" : "SOME REFUSED", loaded.failed);
    std::printf("%-34s within 2x of the unloaded p99: %s\n", "", empty_ratio <= 2.0 && read_ratio <= 2.0 ? "yes" : "NO");
    std::fflush(stdout);
}

} // namespace

int main()
{
    if (::geteuid() != 0) {
        std::fprintf(stderr, "needs root: the attackers run as uid 65534\n");
        return 1;
    }
    auto bed = usb_camera::testbed::create();
    if (!bed) {
        std::fprintf(stderr, "no emulated USB bus (run under umockdev-wrapper): %s\n", bed.error().c_str());
        return 1;
    }
    (*bed)->add_camera({.serial_number = std::string(serial), .scratch_size = scratch_bytes});
    service_test::service_sandbox sandbox;
    open_to_others(sandbox.root());
    service_test::service_process service(sandbox, service_test::service_options{{"--log-level", "4"}});
    if (!service.wait_listening()) {
        std::fprintf(stderr, "the service did not start\n");
        return 1;
    }
    victim user{service_test::service_client(sandbox, "victim")};
    const auto system = user.client.create_service_instance();
    if (!system)
        return std::fprintf(stderr, "create_service_instance failed\n"), 1;
    user.system = *system;
    std::string adapter;
    for (int attempt = 0; attempt < 750 && adapter.empty(); ++attempt) {
        const auto interfaces = user.client.call_as<interface_list>(user.system, "enum_interfaces");
        if (interfaces && !interfaces->empty())
            adapter = interfaces->front().id;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto interface = user.client.call_as<handle_result>(user.system, "open_interface", std::string_view(adapter));
    if (!interface || !*interface)
        return std::fprintf(stderr, "open_interface failed\n"), 1;
    const std::string camera = find_camera(user.client, **interface);
    const auto device =
        user.client.call_as<handle_result>(**interface, "open_device", std::string_view(camera), std::uint32_t{1});
    if (!device || !*device)
        return std::fprintf(stderr, "open_device failed\n"), 1;
    user.device = **device;
    figures warm_up;
    user.block(warm_up, sandbox, true);

    const std::string path = sandbox.socket_path().string();
    struct attack {
        const char* name;
        std::function<void()> body;
    };
    const attack attacks[] = {
        {"1 descriptors whose close blocks", [&] { lingering_attack(path); }},
        {"2 control socket never read", [&] { unread_socket_attack(path, adapter, camera); }},
        {"4 large reads (4 x 64 KiB)", [&] { large_read_attack(sandbox, adapter, camera); }},
    };
    std::printf("figures: unloaded / attacked, %d rounds of %d calls each way\n", rounds, calls_per_block);
    for (const attack& each : attacks) {
        figures quiet;
        figures loaded;
        const attacker running(each.body);
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the attack under way
        for (int round = 0; round < rounds; ++round) {
            running.pause();
            std::this_thread::sleep_for(std::chrono::milliseconds(50)); // its calls under way end
            user.block(quiet, sandbox, false);
            running.resume();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            user.block(loaded, sandbox, true);
        }
        report(each.name, quiet, loaded);
    }
    double load[3] = {};
    if (::getloadavg(load, 3) == 3)
        std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    return 0;
}

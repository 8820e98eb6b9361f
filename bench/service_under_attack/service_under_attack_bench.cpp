// A third user's calls while other users attack the service, each attack
// measured side by side with the unloaded figures in one run: the attackers
// run in blocks and are stopped (SIGSTOP) between them, and the measuring
// user's calls are timed in both kinds of block in turns, so a busy machine
// weighs on both alike. Each attack's run has a service of its own, ended by
// SIGTERM while the attackers still run (the time until the process is gone
// is printed: no client may keep it). The measuring user (uid 65532) times
//  - a new connection: connect, announce and one call (does the acceptor
//    keep taking clients, and is the user's session refused?), and apart
//    its two parts: the connection (connect and announce) and the session
//    set-up (the call "create_service_instance" on it);
//  - that newcomer's open of its camera for writing (open_interface and
//    open_device) and a 4-byte register read on the camera it opened;
//  - an empty call: "enum_interfaces" on its system object, which runs on
//    the service's shared executor threads and touches no camera;
//  - a register read: "read_mem" of 4 bytes of its camera (GenCP over USB);
//  - a software-register read: "read_mem" of 4 bytes of the description the
//    service serves for its camera (what every open of the camera reads);
//  - a software property read: "read_mem" of a register of the service's own
//    (ShowOverlay), which waits at the device's gate for camera transfers
//    under way.
// Each attack (see attacks.h) runs first as one attacking user (uid 65534),
// then as two together (65534 and 65533); with --users=N, as N users
// together only (65534, 65533, then 65531 and down). Printed per attack: p50/p99 of
// each call unloaded and attacked with the ratio of the p99s (held to at most
// 2) and that ratio's spread over the rounds (the 5th and 95th percentiles of
// the ratio over resamples of the rounds, each round's unloaded and attacked
// block kept together: a p99 of a few hundred samples on a shared machine
// moves with a handful of preempted calls, and the spread says how far), the
// service's open descriptors at the end of the attack, how many of the
// measuring user's calls, connections and opens failed, the time SIGTERM
// took to end the service, and the work each attacker did during the
// attacked blocks (once, an attacker that did nothing made an attack look
// harmless). With attack 12, the stream holder's frames in each kind of
// block and the longest wait for one.
//
//   service_under_attack_bench [--attacks=1,3,4,5] [--rounds=20] [--calls=200] [--nofile=SOFT[:HARD]]
//                              [--emulator-nice=19] [--emulator-cpus=2] [--users=N] [--client-cpu=N]
//
// How the tail is measured fairly: each block starts with one call of each
// kind that is not timed, since the first call after the bench's own pause
// (the settling between blocks) finds both processes' caches cold and their
// processors idle: the empty call took some 300-800 us at the median there
// (machine load 4-14) where the next took 20-30, and with 40 calls a block
// these first calls were 2.5 % of the samples and so were its p99,
// unloaded and attacked alike. A block has 200 calls of each kind by
// default, so a p99 stands on 40 samples over 20 rounds rather than 8. The
// measuring thread keeps the scheduler's default slice, as a client's
// threads do: given a short one, its polls for the reply held a woken
// service thread off its processor (the empty call's p50 went from 24 to
// 90 us with a service whose threads keep the default).
//
// New connections: 12 a block, one after the other at its end. With 3 a
// block the p99 of 60 samples was about their largest, so one connection
// whose thread the busy machine held off decided it (the attack with the
// least work, half-sent blocks, measured x0.52 to x2.73 over the rounds'
// resamples, its p50 unchanged); with 240 samples the p99 lies between the
// second and third largest. They stay within the measuring user's burst
// of set-ups: each series starts at least 12 set-up intervals after the
// one before, when every turn it took is free again, so no connection waits
// for its user's next turn in either kind of block.
//
// --calls sets the calls of each kind per block (connections stay 12).
// --nofile starts the service with that descriptor limit (the hard one
// defaults to the current hard limit, as systemd's default 1024:524288).
// --emulator-nice sets the nice value of the emulated cameras' threads
// (the emulation's worker, which answers every USB request of every
// process, and each camera's own), 19 by default. A camera on a real bus
// takes none of the host's processors; under attack 4's reads the
// emulation here takes most of a core, and at the default priority it
// weighed on the measuring user's empty call as no camera would: its p99
// ratio was x2.7 to x4.0 in two runs, against x1.95 to x2.5 in three at
// nice 19. What the emulation costs inside the service (each request's
// system calls on its USB event thread) stays where it is and is measured.
// --emulator-cpus gives those threads that many processors of their own (the
// last ones, 2 by default) and everything else of the run (the service, the
// attackers and the measuring user) the rest; 0 lets them share every
// processor. Even at nice 19 a shared processor weighed on the empty call:
// the service's and the client's polls give their processor up now and then
// (for a peer queued on it), and when an emulation thread is what runs next
// it keeps the processor for its slice; attack 4's empty call read x3.3 to
// x4.7 sharing every processor against x1.35 with two of their own (one was
// too few: the register read waited for the starved emulation, x2.1).
// --client-cpu keeps the measuring user's calls (the thread that makes them
// and the connections it opens in a block) on that one processor during its
// blocks, in both kinds alike; the service and the attackers stay unpinned
// (they are forked between blocks, with the run's processors).
// Needs root (the users are other uids) and the umockdev preload.
#include "support/service_attack/attack_setup.h"
#include "support/service_attack/attacks.h"
#include "support/service_process/service_client.h"
#include "support/service_process/service_process.h"
#include "support/service_process/service_sandbox.h"

#include "gds_shared/gds_ipc_interface/device_info.h"
#include "gds_shared/gds_ipc_interface/service_records.h"
#include "ipc_rpc/resource_limits.h"
#include "ipc_rpc/rpc_error_category.h"
#include "usb_camera/camera.h"
#include "usb_camera/plain_gencp.h"
#include "usb_camera/testbed.h"
#include "usb_camera/u3v_protocol.h"

#include "interleaved_pairs.h"

#include <libusb-1.0/libusb.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;
using interface_list = std::vector<gds_ipc_interface::interface_info>;
using url_list = std::vector<gds_ipc_interface::device_genicam_url_info>;
using handle_result = std::expected<std::uint64_t, std::error_code>;
using bytes_result = std::expected<std::vector<std::byte>, std::error_code>;

constexpr uid_t first_attacker = 65534;
constexpr uid_t second_attacker = 65533;
constexpr uid_t measuring_uid = 65532;
constexpr std::string_view measured_serial = "ATTACKED1";
constexpr std::string_view other_serial = "ATTACKED4";
constexpr std::uint64_t other_camera_read = 1 << 20;
constexpr int connections_per_block = 12;
static_assert(connections_per_block <= ipc_rpc::resource_limits{}.connection_burst_per_uid);
constexpr int resamples = 1000;

struct options {
    std::vector<int> attacks{1, 3, 4, 5};
    int rounds = 20;
    int calls = 200;
    std::optional<rlimit> nofile;
    int emulator_nice = 19;
    int emulator_cpus = 2;
    int users = 0; // 0: one attacking user, then two
    int client_cpu = -1; // -1: the measuring user is not pinned
};

struct attack {
    int number;
    const char* name;
    const char* work; // the unit its attackers count (service_attack::note_progress)
    void (*body)(const service_attack::target&);
    std::chrono::milliseconds start;  // for the attack to get under way
    std::chrono::milliseconds settle; // after a pause, at least, before the service is watched going quiet
    // What the attack holds in the service (objects, opens) stays while its
    // attackers are stopped: its unloaded blocks run with them ended, and
    // each attacked block with them started again.
    bool holds = false;
};

constexpr attack all_attacks[] = {
    {1, "descriptors whose close blocks", "messages of descriptors", service_attack::lingering_descriptors,
     std::chrono::milliseconds(1000), std::chrono::milliseconds(50)},
    {2, "control socket never read", "opens", service_attack::unread_control_socket, std::chrono::milliseconds(1000),
     std::chrono::milliseconds(50)},
    {3, "half-sent parameter blocks", "block steps", service_attack::half_sent_blocks, std::chrono::milliseconds(1000),
     std::chrono::milliseconds(50)},
    {4, "3 x 1 MiB reads of another camera", "opens and reads", service_attack::large_reads_of_another_camera,
     std::chrono::milliseconds(3000), std::chrono::milliseconds(1000)},
    {5, "4 x 64 KiB reads of the same camera", "opens and reads", service_attack::reads_against_the_gate,
     std::chrono::milliseconds(1000), std::chrono::milliseconds(100)},
    {6, "camera events to many objects", "objects and events", service_attack::events_to_many_objects,
     std::chrono::milliseconds(5000), std::chrono::milliseconds(100)},
    {7, "pipes held by a splice", "pipes handed over", service_attack::pipes_held_by_a_splice,
     std::chrono::milliseconds(1000), std::chrono::milliseconds(50)},
    {8, "filled closing lanes", "messages of descriptors", service_attack::filled_closing_lanes,
     std::chrono::milliseconds(2000), std::chrono::milliseconds(50)},
    {9, "busy loop", "turns of 2^26", service_attack::busy_loop, std::chrono::milliseconds(100),
     std::chrono::milliseconds(50)},
    {10, "objects filling the bytes for all", "objects asked for", service_attack::objects_filling_the_bytes,
     std::chrono::milliseconds(5000), std::chrono::milliseconds(50), true},
    {11, "write opens of the camera", "write opens asked for", service_attack::write_opens_of_the_camera,
     std::chrono::milliseconds(5000), std::chrono::milliseconds(50), true},
    {12, "acquisition writes of another user", "refused writes", service_attack::acquisition_writes_of_another_user,
     std::chrono::milliseconds(2000), std::chrono::milliseconds(50)},
};
constexpr int streamed_attack = 12; // runs beside a client holding the other camera's stream

std::optional<options> parse_options(int argc, char** argv)
{
    options chosen;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        const auto value = [&](std::string_view name) -> std::optional<std::string> {
            if (!argument.starts_with(name))
                return std::nullopt;
            return std::string(argument.substr(name.size()));
        };
        if (const auto list = value("--attacks=")) {
            chosen.attacks.clear();
            std::istringstream items(*list);
            for (std::string item; std::getline(items, item, ',');) {
                const int attack = std::atoi(item.c_str());
                if (attack < 1 || attack > static_cast<int>(std::size(all_attacks)))
                    return std::nullopt;
                chosen.attacks.push_back(attack);
            }
        } else if (const auto rounds = value("--rounds=")) {
            chosen.rounds = std::atoi(rounds->c_str());
            if (chosen.rounds < 1)
                return std::nullopt;
        } else if (const auto calls = value("--calls=")) {
            chosen.calls = std::atoi(calls->c_str());
            if (chosen.calls < 1)
                return std::nullopt;
        } else if (const auto users = value("--users=")) {
            chosen.users = std::atoi(users->c_str());
            if (chosen.users < 1 || chosen.users > 16)
                return std::nullopt;
        } else if (const auto cpu = value("--client-cpu=")) {
            chosen.client_cpu = std::atoi(cpu->c_str());
            if (chosen.client_cpu < 0 || chosen.client_cpu >= CPU_SETSIZE)
                return std::nullopt;
        } else if (const auto nice = value("--emulator-nice=")) {
            chosen.emulator_nice = std::atoi(nice->c_str());
            if (chosen.emulator_nice < 0 || chosen.emulator_nice > 19)
                return std::nullopt;
        } else if (const auto cpus = value("--emulator-cpus=")) {
            chosen.emulator_cpus = std::atoi(cpus->c_str());
            if (chosen.emulator_cpus < 0)
                return std::nullopt;
        } else if (const auto limit = value("--nofile=")) {
            rlimit current{};
            ::getrlimit(RLIMIT_NOFILE, &current);
            rlimit wanted = current;
            wanted.rlim_cur = std::strtoull(limit->c_str(), nullptr, 10);
            if (const auto colon = limit->find(':'); colon != std::string::npos)
                wanted.rlim_max = std::strtoull(limit->c_str() + colon + 1, nullptr, 10);
            if (wanted.rlim_cur < 64 || wanted.rlim_cur > wanted.rlim_max)
                return std::nullopt;
            chosen.nofile = wanted;
        } else {
            return std::nullopt;
        }
    }
    return chosen;
}

/// Lowers every thread of this process but the calling one to `nice` and,
/// with `cpus` above 0, keeps them to the last `cpus` processors and the
/// calling thread to the others (at least one is left to it): run once the
/// emulated cameras are up, that is their threads (the calling thread, the
/// measuring user's client threads it starts later, the service and the
/// attackers it forks keep the default priority and the other processors).
void emulation_to_background(int nice, int cpus)
{
    const pid_t caller = static_cast<pid_t>(::syscall(SYS_gettid));
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    (void)::sched_getaffinity(0, sizeof allowed, &allowed);
    cpu_set_t emulation, host;
    CPU_ZERO(&emulation);
    host = allowed;
    for (int cpu = CPU_SETSIZE - 1, taken = 0; cpu >= 0 && taken < cpus && CPU_COUNT(&host) > 1; --cpu) {
        if (CPU_ISSET(cpu, &host)) {
            CPU_SET(cpu, &emulation);
            CPU_CLR(cpu, &host);
            ++taken;
        }
    }
    const bool partitioned = CPU_COUNT(&emulation) > 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        const pid_t thread = std::atoi(task.path().filename().c_str());
        if (thread == caller)
            continue;
        if (::setpriority(PRIO_PROCESS, static_cast<id_t>(thread), nice) != 0)
            std::perror("setpriority");
        if (partitioned && ::sched_setaffinity(thread, sizeof emulation, &emulation) != 0)
            std::perror("sched_setaffinity");
    }
    if (partitioned && ::sched_setaffinity(0, sizeof host, &host) != 0)
        std::perror("sched_setaffinity");
    if (partitioned)
        std::printf("emulated cameras at nice %d on %d processors of their own, the rest of the run on %d\n", nice,
                    CPU_COUNT(&emulation), CPU_COUNT(&host));
    else
        std::printf("emulated cameras at nice %d on every processor\n", nice);
}

/// Runs `make` with this thread's effective uid set to `uid`: the raw system
/// call changes this thread only (glibc's wrapper changes every thread), so
/// the connection it makes is the user's while this thread stays root.
template <class Make>
auto as_user(uid_t uid, Make make)
{
    (void)::syscall(SYS_setresuid, -1, uid, -1);
    auto made = make();
    (void)::syscall(SYS_setresuid, -1, 0, -1);
    return made;
}

/// Samples of one call, one series per round (block).
using rounds_of_samples = std::vector<std::vector<double>>;

struct figures {
    rounds_of_samples connect_ms;
    rounds_of_samples announced_ms;
    rounds_of_samples session_ms;
    rounds_of_samples open_ms;
    rounds_of_samples newcomer_read_us;
    rounds_of_samples empty_us;
    rounds_of_samples read_us;
    rounds_of_samples software_us;
    rounds_of_samples property_us;
    int failed_calls = 0;
    std::vector<std::string> failures; // the first few, with what the service answered

    /// Keeps what failed and why, for the report (a count alone hides whether
    /// a camera timed out or the service refused).
    template <class Result>
    void note_failure(const char* what, const Result& result)
    {
        if (failures.size() >= 4)
            return;
        std::string why = !result ? result.error().message() : !*result ? result->error().message() : "wrong size";
        failures.push_back(std::string(what) + ": " + why);
    }
    int refused_connections = 0;
    int refused_opens = 0;

    /// Starts the series of a new round.
    void next_round()
    {
        for (rounds_of_samples* each :
             {&connect_ms, &announced_ms, &session_ms, &open_ms, &newcomer_read_us, &empty_us, &read_us,
              &software_us, &property_us})
            each->emplace_back();
    }
};

/// The samples of the rounds `chosen` (each as often as it is named).
std::vector<double> pooled(const rounds_of_samples& rounds, const std::vector<std::size_t>& chosen)
{
    std::vector<double> all;
    for (const std::size_t round : chosen)
        all.insert(all.end(), rounds[round].begin(), rounds[round].end());
    return all;
}

std::vector<std::size_t> every_round(std::size_t count)
{
    std::vector<std::size_t> all(count);
    for (std::size_t i = 0; i < count; ++i)
        all[i] = i;
    return all;
}

double percentile(std::vector<double> values, double p)
{
    return orv_bench::quantile(values, p);
}

double microseconds_since(clock_type::time_point start)
{
    return std::chrono::duration<double, std::micro>(clock_type::now() - start).count();
}

class measuring_user {
public:
    measuring_user(const service_test::service_sandbox& sandbox, int cpu)
        : sandbox_(sandbox), cpu_(cpu),
          client_(as_user(measuring_uid, [&] { return std::make_unique<service_test::service_client>(sandbox, "measuring"); }))
    {
    }

    service_test::service_client& client() { return *client_; }
    void use(std::string adapter, std::string camera, std::uint64_t system, std::uint64_t device,
             std::uint64_t description, std::uint64_t property, std::uint64_t property_length)
    {
        adapter_ = std::move(adapter);
        camera_ = std::move(camera);
        system_ = system;
        device_ = device;
        description_ = description;
        property_ = property;
        property_length_ = property_length;
    }

    void block(figures& into, int calls)
    {
        const pinned_here pin(cpu_);
        into.next_round();
        const auto read = [&](std::uint64_t address, std::vector<double>& times, std::uint64_t length = 4) {
            const auto start = clock_type::now();
            const auto got = client_->call_as<bytes_result>(device_, "read_mem", address, length, std::uint32_t{0},
                                                            std::uint64_t{0});
            if (!got || !*got) {
                ++into.failed_calls;
                into.note_failure("read_mem", got);
            }
            times.push_back(microseconds_since(start));
        };
        {
            std::vector<double> untimed;
            (void)client_->call_as<interface_list>(system_, "enum_interfaces");
            read(usb_camera::u3v::feature::gain, untimed);
            read(description_, untimed);
            read(property_, untimed, property_length_);
        }
        for (int i = 0; i < calls; ++i) {
            const auto start = clock_type::now();
            if (const auto listed = client_->call_as<interface_list>(system_, "enum_interfaces"); !listed) {
                ++into.failed_calls;
                if (into.failures.size() < 4)
                    into.failures.push_back("enum_interfaces: " + listed.error().message());
            }
            into.empty_us.back().push_back(microseconds_since(start));
            read(usb_camera::u3v::feature::gain, into.read_us.back());
            read(description_, into.software_us.back());
            read(property_, into.property_us.back(), property_length_);
        }
        // The user's set-up turns of the last series are all back (see the
        // header): untimed, the same wait in both kinds of block.
        std::this_thread::sleep_until(last_series_ +
                                      connections_per_block * ipc_rpc::resource_limits{}.connection_interval_per_uid);
        last_series_ = clock_type::now();
        for (int i = 0; i < connections_per_block; ++i) {
            const auto start = clock_type::now();
            double announced_ms = 0;
            double session_ms = 0;
            // A new user's first steps: a session, then the camera opened for
            // writing (the open that is handed a property block) and a 4-byte
            // register read on it. Each step's time is kept only when the
            // steps before it passed.
            enum class reached { nothing, session, open };
            const reached got_to = as_user(measuring_uid, [&] {
                service_test::service_client newcomer(sandbox_, "newcomer");
                announced_ms = microseconds_since(start) / 1000.0;
                const auto system = newcomer.connected()
                                        ? newcomer.create_service_instance()
                                        : handle_result(std::unexpected(std::make_error_code(std::errc::not_connected)));
                session_ms = microseconds_since(start) / 1000.0 - announced_ms;
                if (!system) {
                    if (into.failures.size() < 4)
                        into.failures.push_back("create_service_instance: " + system.error().message());
                    return reached::nothing;
                }
                const auto opening = clock_type::now();
                const auto interface =
                    newcomer.call_as<handle_result>(*system, "open_interface", std::string_view(adapter_));
                if (!interface || !*interface)
                    return into.note_failure("open_interface", interface), reached::session;
                const auto device = newcomer.call_as<handle_result>(**interface, "open_device",
                                                                    std::string_view(camera_), std::uint32_t{2});
                if (!device || !*device)
                    return into.note_failure("open_device", device), reached::session;
                into.open_ms.back().push_back(microseconds_since(opening) / 1000.0);
                const auto reading = clock_type::now();
                const auto gain = newcomer.call_as<bytes_result>(**device, "read_mem", usb_camera::u3v::feature::gain,
                                                                 std::uint64_t{4}, std::uint32_t{0}, std::uint64_t{0});
                if (!gain || !*gain || (*gain)->size() != 4) {
                    ++into.failed_calls;
                    into.note_failure("newcomer's read_mem", gain);
                }
                into.newcomer_read_us.back().push_back(microseconds_since(reading));
                return reached::open;
            });
            if (got_to == reached::nothing)
                ++into.refused_connections;
            else if (got_to == reached::session)
                ++into.refused_opens;
            into.connect_ms.back().push_back(announced_ms + session_ms);
            into.announced_ms.back().push_back(announced_ms);
            into.session_ms.back().push_back(session_ms);
        }
    }

private:
    /// The calling thread on processor `cpu` (none when negative) until the
    /// end of the scope, then back on the processors it had.
    class pinned_here {
    public:
        explicit pinned_here(int cpu) : pinned_(cpu >= 0)
        {
            if (!pinned_)
                return;
            CPU_ZERO(&before_);
            (void)::sched_getaffinity(0, sizeof before_, &before_);
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            if (::sched_setaffinity(0, sizeof one, &one) != 0)
                std::perror("sched_setaffinity");
        }
        ~pinned_here()
        {
            if (pinned_)
                (void)::sched_setaffinity(0, sizeof before_, &before_);
        }
        pinned_here(const pinned_here&) = delete;
        pinned_here& operator=(const pinned_here&) = delete;

    private:
        bool pinned_;
        cpu_set_t before_{};
    };

    const service_test::service_sandbox& sandbox_;
    int cpu_;
    std::unique_ptr<service_test::service_client> client_;
    std::string adapter_;
    std::string camera_;
    std::uint64_t system_ = 0;
    std::uint64_t device_ = 0;
    std::uint64_t description_ = 0;
    std::uint64_t property_ = 0;
    std::uint64_t property_length_ = 0;
    clock_type::time_point last_series_{};
};

/// A client of this program (root) holding the other camera's stream while
/// attack 12 runs: it takes the stream channel, programs the stream, starts
/// the acquisition, and reads the frames from the camera's stream endpoint
/// as a producer does (image data goes from USB straight into the client's
/// process), counting whole frames (their trailers) and the longest time
/// between two of them.
class stream_holder {
public:
    stream_holder(const service_test::service_sandbox& sandbox, const std::string& adapter,
                  const std::string& camera_id, usb_camera::camera& emulated, std::string_view serial)
        : client_(sandbox, "stream-holder"), emulated_(emulated)
    {
        namespace u3v = usb_camera::u3v;
        const auto system = client_.connected() ? client_.create_service_instance()
                                                : handle_result(std::unexpected(std::error_code()));
        const auto interface = system ? client_.call_as<handle_result>(*system, "open_interface",
                                                                      std::string_view(adapter))
                                      : std::expected<handle_result, std::error_code>(handle_result(0));
        const auto device = interface && *interface
                                ? client_.call_as<handle_result>(**interface, "open_device",
                                                                 std::string_view(camera_id), std::uint32_t{2})
                                : std::expected<handle_result, std::error_code>(handle_result(0));
        if (!device || !*device || **device == 0)
            return;
        const auto stream = client_.call_as<handle_result>(**device, "acquire_stream_channel");
        if (!stream || !*stream)
            return;
        if (libusb_init(&context_) != 0)
            return;
        libusb_device* found = usb_camera::plain::find_by_serial(context_, serial);
        if (found == nullptr || libusb_open(found, &handle_) != 0 || libusb_claim_interface(handle_, 2) != 0) {
            if (found != nullptr)
                libusb_unref_device(found);
            return;
        }
        libusb_unref_device(found);
        // 256 x 20 Mono8 in two transfers of 2048 and a final one of 1024.
        const std::uint64_t sirm = u3v::layout::sirm_base;
        const std::pair<std::uint64_t, std::uint32_t> setup[] = {
            {u3v::feature::width, 256},
            {u3v::feature::height, 20},
            {sirm + u3v::sirm::si_control, 0},
            {sirm + u3v::sirm::maximum_leader_size, 1024},
            {sirm + u3v::sirm::payload_transfer_size, transfer_size},
            {sirm + u3v::sirm::payload_transfer_count, 2},
            {sirm + u3v::sirm::payload_final_transfer1_size, 1024},
            {sirm + u3v::sirm::payload_final_transfer2_size, 0},
            {sirm + u3v::sirm::maximum_trailer_size, 1024},
            {u3v::feature::tl_params_locked, 1},
            {sirm + u3v::sirm::si_control, 1},
            {u3v::feature::acquisition_start, 1},
        };
        for (const auto& [address, value] : setup) {
            std::array<std::byte, 4> bytes{};
            std::memcpy(bytes.data(), &value, 4);
            const auto written = client_.call_as<std::expected<std::uint64_t, std::error_code>>(
                **device, "write_mem", address, std::span<const std::byte>(bytes), std::uint32_t{0}, std::uint64_t{0});
            if (!written || !*written)
                return;
        }
        reader_ = std::jthread([this](std::stop_token stop) { read_frames(stop); });
        started_ = true;
    }

    ~stream_holder()
    {
        reader_ = {};
        // The camera stops here whatever became of the service.
        const std::uint32_t stop = 1;
        const std::uint32_t off = 0;
        (void)emulated_.write_memory(usb_camera::u3v::feature::acquisition_stop,
                                     std::span(reinterpret_cast<const std::uint8_t*>(&stop), 4));
        (void)emulated_.write_memory(usb_camera::u3v::layout::sirm_base + usb_camera::u3v::sirm::si_control,
                                     std::span(reinterpret_cast<const std::uint8_t*>(&off), 4));
        if (handle_ != nullptr) {
            libusb_release_interface(handle_, 2);
            libusb_close(handle_);
        }
        if (context_ != nullptr)
            libusb_exit(context_);
    }
    stream_holder(const stream_holder&) = delete;
    stream_holder& operator=(const stream_holder&) = delete;

    bool started() const { return started_; }
    /// The frames the camera made so far, sent or dropped for want of room
    /// (a holder that reads too slowly loses frames at the camera).
    std::uint64_t frames_made() const { return emulated_.next_block_id(); }
    /// The camera still acquires, continuously, with its parameters locked:
    /// no other client's write got through.
    bool acquisition_intact() const
    {
        namespace u3v = usb_camera::u3v;
        return emulated_.acquiring() &&
               emulated_.read_u32(u3v::feature::acquisition_mode) == u3v::acquisition_mode::continuous &&
               emulated_.read_u32(u3v::feature::tl_params_locked) == 1u &&
               emulated_.read_u32(u3v::layout::sirm_base + u3v::sirm::si_control) == 1u;
    }
    std::uint64_t frames() const { return frames_.load(); }
    /// The longest time between two frames since the last call (and from
    /// the last frame to now), in ms.
    double take_longest_gap_ms()
    {
        const auto now = clock_type::now().time_since_epoch().count();
        const auto since_last = now - last_frame_.load();
        const auto longest = std::max(longest_gap_.exchange(0), since_last);
        return std::chrono::duration<double, std::milli>(clock_type::duration(longest)).count();
    }

private:
    static constexpr std::uint32_t transfer_size = 2048;

    void read_frames(const std::stop_token& stop)
    {
        last_frame_ = clock_type::now().time_since_epoch().count();
        std::vector<std::uint8_t> buffer(transfer_size);
        while (!stop.stop_requested()) {
            int received = 0;
            const int result = libusb_bulk_transfer(handle_, usb_camera::u3v::stream_endpoint, buffer.data(),
                                                    static_cast<int>(buffer.size()), &received, 200);
            if (result != 0 || received < 4)
                continue;
            std::uint32_t magic = 0;
            std::memcpy(&magic, buffer.data(), 4);
            if (magic != usb_camera::u3v::trailer_magic)
                continue;
            const auto now = clock_type::now().time_since_epoch().count();
            const auto gap = now - last_frame_.exchange(now);
            for (auto longest = longest_gap_.load(); gap > longest && !longest_gap_.compare_exchange_weak(longest, gap);) {
            }
            frames_.fetch_add(1);
        }
    }

    service_test::service_client client_;
    usb_camera::camera& emulated_;
    libusb_context* context_ = nullptr;
    libusb_device_handle* handle_ = nullptr;
    bool started_ = false;
    std::atomic<std::uint64_t> frames_{0};
    std::atomic<clock_type::rep> last_frame_{0};
    std::atomic<clock_type::rep> longest_gap_{0};
    std::jthread reader_;
};

/// The number in element `field` of the register named `name` in a served
/// description (the service writes each register's elements in one line).
std::optional<std::uint64_t> register_field(const std::string& xml, std::string_view name, std::string_view field)
{
    const auto named = xml.find("Name=\"" + std::string(name) + "\"");
    if (named == std::string::npos)
        return std::nullopt;
    const std::string open = "<" + std::string(field) + ">";
    const auto at = xml.find(open, named);
    if (at == std::string::npos)
        return std::nullopt;
    return std::strtoull(xml.c_str() + at + open.size(), nullptr, 0);
}

std::size_t open_descriptors(pid_t pid)
{
    std::error_code error;
    std::size_t count = 0;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
         !error && it != end; it.increment(error))
        ++count;
    return count;
}

std::string descriptor_limit(pid_t pid)
{
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(limits, line);)
        if (line.starts_with("Max open files")) {
            std::istringstream fields(line.substr(14));
            std::string soft;
            std::string hard;
            fields >> soft >> hard;
            return soft + "/" + hard;
        }
    return "?";
}

double p99_ratio(const rounds_of_samples& quiet, const rounds_of_samples& loaded,
                 const std::vector<std::size_t>& chosen)
{
    return percentile(pooled(loaded, chosen), 0.99) / std::max(percentile(pooled(quiet, chosen), 0.99), 1e-9);
}

void report_row(const char* what, const char* unit, const rounds_of_samples& quiet, const rounds_of_samples& loaded)
{
    const auto all = every_round(std::min(quiet.size(), loaded.size()));
    const std::vector<double> quiet_samples = pooled(quiet, all);
    const std::vector<double> loaded_samples = pooled(loaded, all);
    if (quiet_samples.empty() || loaded_samples.empty()) {
        std::printf("  %-24s no samples (every one failed)\n", what);
        return;
    }
    const double quiet_p99 = percentile(quiet_samples, 0.99);
    const double loaded_p99 = percentile(loaded_samples, 0.99);
    const double ratio = loaded_p99 / std::max(quiet_p99, 1e-9);
    // The rounds drawn again with replacement, the same for both sides.
    std::mt19937_64 draw(12345);
    std::uniform_int_distribution<std::size_t> round_index(0, all.empty() ? 0 : all.size() - 1);
    std::vector<double> ratios;
    for (int i = 0; i < resamples && !all.empty(); ++i) {
        std::vector<std::size_t> chosen(all.size());
        for (std::size_t& each : chosen)
            each = round_index(draw);
        ratios.push_back(p99_ratio(quiet, loaded, chosen));
    }
    const double low = percentile(ratios, 0.05);
    const double high = percentile(ratios, 0.95);
    const char* verdict = ratio <= 2 ? "" : low > 2 ? "(over 2x, all of its spread)" : "(over 2x within its spread)";
    std::printf("  %-24s p50 %9.2f / %9.2f %s   p99 %9.2f / %9.2f %s   x%5.2f [%4.2f..%5.2f] %s\n", what,
                percentile(quiet_samples, 0.5), percentile(loaded_samples, 0.5), unit, quiet_p99, loaded_p99, unit,
                ratio, low, high, verdict);
}


/// The processor time all threads of `pid` used so far, in nanoseconds.
std::uint64_t processor_time_ns(pid_t pid)
{
    std::uint64_t total = 0;
    std::error_code error;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (std::filesystem::directory_iterator it(tasks, error), end; !error && it != end; it.increment(error)) {
        std::ifstream stat(it->path() / "schedstat");
        std::uint64_t on_cpu = 0;
        if (stat >> on_cpu)
            total += on_cpu;
    }
    return total;
}

/// After the attackers stopped: until the service used less than 5 % of one
/// processor over 50 ms (the calls the attack had under way ended; a 1 MiB
/// read at the emulated camera's 1 KiB per transfer lasts about a second,
/// several of them interleaved several seconds), at most 15 s. A fixed pause
/// would leave the unloaded block measuring the attack's tail.
void settle_until_quiet(pid_t service)
{
    constexpr auto window = std::chrono::milliseconds(50);
    constexpr std::uint64_t quiet_ns = 2'500'000;
    const auto give_up = clock_type::now() + std::chrono::seconds(15);
    std::uint64_t before = processor_time_ns(service);
    while (clock_type::now() < give_up) {
        std::this_thread::sleep_for(window);
        const std::uint64_t now = processor_time_ns(service);
        if (now - before < quiet_ns)
            return;
        before = now;
    }
}

/// Waits a little for an attacker that has done no work yet, and starts it
/// again (twice at most) when it still has not. Once an attack never got
/// under way (the service had none of its connections, the figures were the
/// unloaded ones); a process forked from this one, whose emulation threads
/// run on, may hang on a lock one of them held at the fork.
void make_it_work(std::unique_ptr<service_attack::attacker>& one, uid_t uid, const std::function<void()>& body)
{
    constexpr auto patience = std::chrono::seconds(10);
    for (int restarts = 0;; ++restarts) {
        const auto give_up = clock_type::now() + patience;
        while (one->progress() == 0 && clock_type::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (one->progress() != 0 || restarts == 2)
            return;
        std::printf("  the attacker of uid %u did no work in its first seconds: started again\n", uid);
        one.reset();
        one = std::make_unique<service_attack::attacker>(uid, body);
    }
}

void print_load(const char* when)
{
    double load[3] = {};
    if (::getloadavg(load, 3) == 3)
        std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

/// What every attack's run shares: the sandbox the services run in, the
/// emulated cameras and the options.
struct bench_setting {
    const service_test::service_sandbox& sandbox;
    usb_camera::camera& other_camera;
    const options& chosen;
};

/// A service started for one attack's run, with the measuring user's
/// connection, camera and registers set up on it.
struct measured_service {
    std::unique_ptr<service_test::service_process> process;
    std::unique_ptr<measuring_user> user;
    std::string adapter;
    std::string camera;
    std::string other_camera;
};

std::optional<measured_service> start_measured_service(const bench_setting& setting)
{
    measured_service made;
    rlimit own{};
    ::getrlimit(RLIMIT_NOFILE, &own);
    if (setting.chosen.nofile && ::setrlimit(RLIMIT_NOFILE, &*setting.chosen.nofile) != 0)
        return std::perror("setrlimit"), std::nullopt;
    made.process = std::make_unique<service_test::service_process>(
        setting.sandbox, service_test::service_options{{"--log-level", "4"}});
    (void)::setrlimit(RLIMIT_NOFILE, &own);
    if (!made.process->wait_listening())
        return std::fprintf(stderr, "the service did not start\n"), std::nullopt;
    made.user = std::make_unique<measuring_user>(setting.sandbox, setting.chosen.client_cpu);
    auto& client = made.user->client();
    const auto system = client.create_service_instance();
    if (!system)
        return std::fprintf(stderr, "create_service_instance failed\n"), std::nullopt;
    made.adapter = service_attack::first_adapter(client, *system);
    const auto interface = client.call_as<handle_result>(*system, "open_interface", std::string_view(made.adapter));
    if (!interface || !*interface)
        return std::fprintf(stderr, "open_interface failed\n"), std::nullopt;
    made.camera = service_attack::find_camera(client, **interface, measured_serial);
    made.other_camera = service_attack::find_camera(client, **interface, other_serial);
    const auto device =
        client.call_as<handle_result>(**interface, "open_device", std::string_view(made.camera), std::uint32_t{1});
    if (!device || !*device || made.other_camera.empty())
        return std::fprintf(stderr, "open_device failed\n"), std::nullopt;
    const auto urls = client.call_as<std::expected<url_list, std::error_code>>(**device, "get_url_info_list");
    if (!urls || !*urls || (*urls)->empty())
        return std::fprintf(stderr, "get_url_info_list failed\n"), std::nullopt;
    const auto& served = (*urls)->front();
    const auto text = client.call_as<bytes_result>(**device, "read_mem", served.register_address, served.file_size,
                                                   std::uint32_t{0}, std::uint64_t{0});
    const std::string xml = text && *text ? std::string(reinterpret_cast<const char*>((*text)->data()), (*text)->size())
                                          : std::string();
    const auto property = register_field(xml, "ShowOverlay_Register", "Address");
    const auto property_length = register_field(xml, "ShowOverlay_Register", "Length");
    if (!property || !property_length)
        return std::fprintf(stderr, "no ShowOverlay_Register in the served description\n"), std::nullopt;
    made.user->use(made.adapter, made.camera, *system, **device, served.register_address, *property,
                   *property_length);
    figures warm_up;
    made.user->block(warm_up, setting.chosen.calls);
    return made;
}

/// The frames the holder got in each kind of block and the longest wait for one.
struct holder_figures {
    std::uint64_t frames = 0;
    std::uint64_t made = 0; // by the camera, sent or dropped
    double seconds = 0;
    double longest_gap_ms = 0;
    int blocks_without_frames = 0;
};

/// One attack's run on a service of its own: the blocks in turns, then
/// SIGTERM while the attackers still run (the service process must end
/// within 2 s whatever they hold), and the figures.
bool run(const attack& each, const std::vector<uid_t>& uids, const bench_setting& setting)
{
    const options& chosen = setting.chosen;
    auto service = start_measured_service(setting);
    if (!service)
        return false;
    const pid_t pid = service->process->pid();
    measuring_user& user = *service->user;
    const service_attack::target where{setting.sandbox, setting.sandbox.socket_path().string(), service->adapter,
                                       service->camera, service->other_camera, other_camera_read};
    std::printf("service pid %d, descriptor limit %s, %zu descriptors before the attack\n", pid,
                descriptor_limit(pid).c_str(), open_descriptors(pid));
    std::unique_ptr<stream_holder> holder;
    if (each.number == streamed_attack) {
        holder = std::make_unique<stream_holder>(setting.sandbox, service->adapter, service->other_camera,
                                                 setting.other_camera, other_serial);
        if (!holder->started())
            return std::fprintf(stderr, "the holder could not start its stream\n"), false;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    // Before any attacker is forked: a copy of an unwritten buffer would be
    // written again by each of them.
    std::fflush(stdout);
    figures quiet;
    figures loaded;
    holder_figures quiet_frames;
    holder_figures loaded_frames;
    const auto holder_block = [&](holder_figures& into, auto&& measure) {
        if (holder)
            (void)holder->take_longest_gap_ms();
        const std::uint64_t before = holder ? holder->frames() : 0;
        const std::uint64_t made_before = holder ? holder->frames_made() : 0;
        const auto start = clock_type::now();
        measure();
        if (!holder)
            return;
        into.seconds += microseconds_since(start) / 1e6;
        into.made += holder->frames_made() - made_before;
        const std::uint64_t got = holder->frames() - before;
        into.frames += got;
        into.blocks_without_frames += got == 0 ? 1 : 0;
        into.longest_gap_ms = std::max(into.longest_gap_ms, holder->take_longest_gap_ms());
    };
    std::size_t descriptors_at_end = 0;
    std::string limit;
    bool intact = true;
    std::optional<double> sigterm_ms;
    std::optional<int> exit_status;
    // Each attacker's work while the measuring user's attacked blocks ran:
    // an attacker that did none (it could not connect, or lost its
    // connection) leaves figures that are not of an attack.
    std::vector<std::uint64_t> work(uids.size());
    std::vector<std::uint64_t> total_work;
    settle_until_quiet(pid);
    {
        const std::function<void()> body = [&] { each.body(where); };
        std::vector<std::unique_ptr<service_attack::attacker>> running;
        const auto start_attackers = [&] {
            for (const uid_t uid : uids)
                running.push_back(std::make_unique<service_attack::attacker>(uid, body));
            std::this_thread::sleep_for(each.start);
            for (std::size_t i = 0; i < running.size(); ++i)
                make_it_work(running[i], uids[i], body);
        };
        start_attackers();
        for (int round = 0; round < chosen.rounds; ++round) {
            if (each.holds)
                running.clear(); // their connections end, and what they held with them
            for (const auto& one : running)
                one->pause();
            std::this_thread::sleep_for(each.settle);
            settle_until_quiet(pid);
            holder_block(quiet_frames, [&] { user.block(quiet, chosen.calls); });
            if (each.holds)
                start_attackers();
            for (std::size_t i = 0; i < running.size(); ++i) {
                work[i] -= running[i]->progress();
                running[i]->resume();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            holder_block(loaded_frames, [&] { user.block(loaded, chosen.calls); });
            for (std::size_t i = 0; i < running.size(); ++i)
                work[i] += running[i]->progress();
        }
        descriptors_at_end = open_descriptors(pid);
        for (const auto& one : running)
            total_work.push_back(one->progress());
        intact = !holder || holder->acquisition_intact();
        limit = descriptor_limit(pid);
        // The attackers run on through the service's end.
        const auto signalled = clock_type::now();
        service->process->signal(SIGTERM);
        exit_status = service->process->wait_exit(std::chrono::seconds(30));
        if (exit_status)
            sigterm_ms = microseconds_since(signalled) / 1000.0;
    }
    holder.reset();
    std::printf("attack %d, %s, %zu attacking user%s: unloaded / attacked\n", each.number, each.name, uids.size(),
                uids.size() == 1 ? "" : "s");
    report_row("new connection", "ms", quiet.connect_ms, loaded.connect_ms);
    report_row(" connect and announce", "ms", quiet.announced_ms, loaded.announced_ms);
    report_row(" session set-up", "ms", quiet.session_ms, loaded.session_ms);
    report_row("newcomer's open", "ms", quiet.open_ms, loaded.open_ms);
    report_row("newcomer's register read", "us", quiet.newcomer_read_us, loaded.newcomer_read_us);
    report_row("empty call", "us", quiet.empty_us, loaded.empty_us);
    report_row("register read", "us", quiet.read_us, loaded.read_us);
    report_row("software-register read", "us", quiet.software_us, loaded.software_us);
    report_row("software property read", "us", quiet.property_us, loaded.property_us);
    const int refused = loaded.failed_calls + loaded.refused_connections + loaded.refused_opens + quiet.failed_calls +
                        quiet.refused_connections + quiet.refused_opens;
    std::printf("  service descriptors %zu at the end of the attack (limit %s); failed calls %d / %d, "
                "refused connections %d / %d, refused opens %d / %d%s\n",
                descriptors_at_end, limit.c_str(), quiet.failed_calls, loaded.failed_calls, quiet.refused_connections,
                loaded.refused_connections, quiet.refused_opens, loaded.refused_opens,
                refused == 0 ? " (nothing refused)" : " (SOME REFUSED)");
    for (const auto& [kind, failed] : {std::pair{"unloaded", &quiet}, std::pair{"attacked", &loaded}})
        for (const std::string& failure : failed->failures)
            std::printf("    %s: %s\n", kind, failure.c_str());
    if (sigterm_ms)
        std::printf("  SIGTERM with the attack running: the service process ended in %.0f ms (status %d)%s\n",
                    *sigterm_ms, *exit_status, *sigterm_ms <= 2000 ? "" : " (OVER 2 s)");
    else
        std::printf("  SIGTERM with the attack running: the service process had NOT ENDED after 30 s (killed)\n");
    if (each.number == streamed_attack)
        std::printf("  the holder's frames: %llu in the unloaded blocks (%.1f a second, of %llu the camera made), %llu in "
                    "the attacked ones (%.1f a second, of %llu); longest wait for a frame %.0f / %.0f ms; blocks "
                    "without a frame %d / %d; the acquisition %s\n",
                    static_cast<unsigned long long>(quiet_frames.frames),
                    quiet_frames.frames / std::max(quiet_frames.seconds, 1e-9),
                    static_cast<unsigned long long>(quiet_frames.made),
                    static_cast<unsigned long long>(loaded_frames.frames),
                    loaded_frames.frames / std::max(loaded_frames.seconds, 1e-9),
                    static_cast<unsigned long long>(loaded_frames.made), quiet_frames.longest_gap_ms,
                    loaded_frames.longest_gap_ms, quiet_frames.blocks_without_frames,
                    loaded_frames.blocks_without_frames,
                    intact ? "as the holder set it" : "CHANGED BY ANOTHER CLIENT");
    std::string done;
    for (std::size_t i = 0; i < work.size(); ++i)
        done += (i == 0 ? "" : ", ") + std::to_string(work[i]);
    done += " (since they started: ";
    for (std::size_t i = 0; i < total_work.size(); ++i)
        done += (i == 0 ? "" : ", ") + std::to_string(total_work[i]);
    done += ")";
    const bool idle_attacker = std::ranges::find(work, std::uint64_t{0}) != work.end();
    std::printf("  attackers' %s during the attacked blocks: %s%s\n", each.work, done.c_str(),
                idle_attacker ? " (AN ATTACKER DID NOTHING: these figures are not of the attack)" : "");
    print_load("after it");
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const auto chosen = parse_options(argc, argv);
    if (!chosen) {
        std::fprintf(stderr,
                     "usage: %s [--attacks=1,3,4,5] [--rounds=20] [--calls=200] [--nofile=SOFT[:HARD]]"
                     " [--emulator-nice=19] [--emulator-cpus=2] [--users=N] [--client-cpu=N]\n",
                     argv[0]);
        return 2;
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "needs root: the attackers and the measuring user are other uids\n");
        return 1;
    }
    auto bed = usb_camera::testbed::create();
    if (!bed) {
        std::fprintf(stderr, "no emulated USB bus (run under umockdev-wrapper): %s\n", bed.error().c_str());
        return 1;
    }
    // The measuring user and the attackers open the cameras: their nodes let
    // every user read and write them (the service opens a camera only for a
    // user the system lets use its node).
    usb_camera::camera& measured =
        (*bed)->add_camera({.serial_number = std::string(measured_serial), .scratch_size = 64 * 1024});
    usb_camera::camera& other =
        (*bed)->add_camera(service_attack::large_description_camera(std::string(other_serial), other_camera_read));
    for (usb_camera::camera* added : {&measured, &other})
        (*bed)->set_node_access(*added, {0666, 0, 0});
    emulation_to_background(chosen->emulator_nice, chosen->emulator_cpus);
    service_test::service_sandbox sandbox;
    service_attack::open_to_others(sandbox.root());
    std::printf("%d rounds of %d calls each way and %d new connections per block; a service of its own for each "
                "attack's run\n",
                chosen->rounds, chosen->calls, connections_per_block);
    print_load("at start");
    const bench_setting setting{sandbox, other, *chosen};
    for (const int number : chosen->attacks) {
        const attack& each = all_attacks[number - 1];
        std::vector<std::vector<uid_t>> runs;
        if (chosen->users != 0) {
            std::vector<uid_t> uids;
            for (uid_t uid = first_attacker; uids.size() < static_cast<std::size_t>(chosen->users); --uid)
                if (uid != measuring_uid)
                    uids.push_back(uid);
            runs.push_back(uids);
        } else {
            runs = {{first_attacker}, {first_attacker, second_attacker}};
        }
        for (const auto& uids : runs)
            if (!run(each, uids, setting))
                return 1;
    }
    print_load("at the end");
    return 0;
}

// The attackers beside the chaos consumer and the census of its service.
#include "chaos_attackers.h"

#include "process_census.h"
#include "support/service_attack/attack_setup.h"
#include "support/service_process/service_client.h"

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

namespace gentl_test {

namespace {

using opened_handle = std::expected<std::uint64_t, std::error_code>;

// Each chosen attack runs once for each of these users, so "1,3" starts four attackers.
constexpr uid_t attacking_users[] = {65534, 65533};
/// A system service's soft descriptor limit when its unit sets none.
constexpr unsigned long default_soft_descriptor_limit = 1024;

using attack_body = void (*)(const service_attack::target&);
// The order is the numbering: attack n is entry n - 1, and the array's size is the highest number
// chosen_attacks accepts. Inserting an entry in the middle renumbers those after it.
constexpr attack_body attack_bodies[] = {service_attack::lingering_descriptors, service_attack::unread_control_socket,
                                         service_attack::half_sent_blocks,
                                         service_attack::large_reads_of_another_camera,
                                         service_attack::reads_against_the_gate,
                                         service_attack::events_to_many_objects};

// Uses the calls that report errors instead of throwing, as the process behind a /proc folder can
// end at any moment: a folder that can't be opened counts 0, and one that fails midway gives the
// count so far.
std::size_t entries(const std::string& folder)
{
    std::size_t count = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        ++count;
    return count;
}

/// The resident memory of the process at `proc`, in MiB (0 when it is gone).
std::size_t resident_mib(const std::string& proc)
{
    // The first two fields are the total and the resident size in pages. With pages of 4096 bytes,
    // 25600 resident pages give 100 MiB; the division rounds down.
    std::ifstream statm(proc + "/statm");
    std::size_t pages = 0;
    std::size_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) / (1024 * 1024);
}

} // namespace

std::expected<std::vector<int>, std::string> chosen_attacks()
{
    const char* text = std::getenv("ORV_CHAOS_ATTACKS");
    std::vector<int> attacks;
    if (text == nullptr)
        return attacks;
    std::istringstream items(text);
    for (std::string item; std::getline(items, item, ',');) {
        const int attack = std::atoi(item.c_str());
        // Turning the number back into text catches what atoi lets through: "2x" and "02" both
        // parse as 2, but neither equals "2", so both are refused.
        if (item != std::to_string(attack) || attack < 1 || attack > static_cast<int>(std::size(attack_bodies)))
            return std::unexpected(fmt::format("ORV_CHAOS_ATTACKS=\"{}\": \"{}\" is no attack (1 to {})", text, item,
                                               std::size(attack_bodies)));
        // A repeated number is kept once, at its first place: "3,1,3" gives 3 and 1.
        if (std::ranges::find(attacks, attack) == attacks.end())
            attacks.push_back(attack);
    }
    return attacks;
}

// Sizes the scratch memory to the 64 KiB that the gate attack reads.
usb_camera::camera_options attacked_cameras::consumer_camera(std::string serial)
{
    usb_camera::camera_options options = small_camera(std::move(serial));
    options.scratch_size = gate_read;
    return options;
}

usb_camera::camera_options attacked_cameras::large_camera()
{
    return service_attack::large_description_camera(large_serial, large_read);
}

// Changes the sandbox's folder as well as the options, so call it before the service starts. The
// caller can keep the returned options to start a later service the same way.
service_test::service_options attacked_service_options(const service_test::service_sandbox& sandbox,
                                                       service_test::service_options options)
{
    service_attack::open_to_others(sandbox.root());
    options.soft_descriptor_limit = default_soft_descriptor_limit;
    return options;
}

// Works in two steps: it looks up the adapter and both cameras, then starts the attackers. If a
// lookup fails it returns with failure_ set and no attacker started, so the caller has to check
// failure().
chaos_attackers::chaos_attackers(const service_test::service_sandbox& sandbox, const std::vector<int>& attacks,
                                 const std::string& gate_camera_serial)
{
    std::string adapter;
    std::string gate_camera;
    std::string large_camera;
    {
        // Found as root, on a connection closed before the attackers start.
        service_test::service_client client(sandbox, "attack-aims");
        const auto system = client.create_service_instance();
        // Without a system the adapter stays empty, and the test below then skips the call that
        // would dereference the system.
        adapter = system ? service_attack::first_adapter(client, *system) : std::string();
        // Starts out as an error that value_or falls back on when the call itself fails, so the
        // one check below covers a failed call, a refused open and a zero handle.
        opened_handle interface = std::unexpected(std::make_error_code(std::errc::no_such_device));
        if (!adapter.empty())
            interface = client.call_as<opened_handle>(*system, "open_interface", std::string_view(adapter))
                            .value_or(interface);
        if (!interface || *interface == 0) {
            failure_ = "no adapter to attack";
            return;
        }
        gate_camera = service_attack::find_camera(client, *interface, gate_camera_serial);
        large_camera = service_attack::find_camera(client, *interface, attacked_cameras::large_serial);
    }
    if (gate_camera.empty() || large_camera.empty()) {
        failure_ = "the cameras to attack were not found";
        return;
    }
    // Made before the attackers, whose bodies hold a plain pointer to it.
    where_ = std::make_unique<service_attack::target>(sandbox, sandbox.socket_path().string(), adapter, gate_camera,
                                                      large_camera, attacked_cameras::large_read);
    for (const int attack : attacks)
        for (const uid_t uid : attacking_users)
            running_.push_back(std::make_unique<service_attack::attacker>(
                uid, [body = attack_bodies[attack - 1], where = where_.get()] { body(*where); }));
}

// Members go in reverse order of declaration: the attackers first, then the target they point to.
chaos_attackers::~chaos_attackers() = default;

// The thread is the last member, so the process id and the counters exist before its first look.
process_census_over_time::process_census_over_time(pid_t pid)
    : pid_(pid), looking_([this](std::stop_token stop) {
          const std::string proc = "/proc/" + std::to_string(pid_);
          const auto started = std::chrono::steady_clock::now();
          // Counts looks, not exact seconds: each round lasts about a second plus the time of the
          // look itself. The printed time therefore comes from the clock.
          for (long second = 0; !stop.stop_requested(); ++second) {
              const std::size_t descriptors = entries(proc + "/fd");
              const std::size_t threads = entries(proc + "/task");
              // Only this thread writes the two maxima, so a separate load and store lose no
              // update; other threads just read them.
              most_descriptors_.store(std::max(most_descriptors_.load(), descriptors));
              most_threads_.store(std::max(most_threads_.load(), threads));
              // Round 0 prints too, so the log starts with the counts at the beginning of the run.
              if (second % 30 == 0) {
                  std::printf("service census at %lld s: %zu descriptors, %zu threads, %zu MiB resident\n",
                              static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(
                                                         std::chrono::steady_clock::now() - started)
                                                         .count()),
                              descriptors, threads, resident_mib(proc));
                  std::fflush(stdout);
              }
              // Sleeps in tenths so that a requested stop is noticed after about 100 ms instead of
              // a full second.
              for (int tenth = 0; tenth < 10 && !stop.stop_requested(); ++tenth)
                  std::this_thread::sleep_for(std::chrono::milliseconds(100));
          }
      })
{
}

// The thread's own destructor requests the stop and joins it, before the counters it writes are
// gone.
process_census_over_time::~process_census_over_time() = default;

} // namespace gentl_test

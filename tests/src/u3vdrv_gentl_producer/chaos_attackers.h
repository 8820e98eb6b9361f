// Other users attacking the chaos consumer's service while it runs: chosen
// with ORV_CHAOS_ATTACKS (the numbers of support/service_attack/attacks.h,
// e.g. "1,2,3,4,5"; none by default), each run by the users 65534 and 65533
// as processes of their own, so only as root. The service then starts at a
// soft descriptor limit of 1024, as a system service does by default, and a
// census of its descriptors and threads runs beside the consumer.
#pragma once

#include "support/service_attack/attacks.h"
#include "support/service_process/service_process.h"
#include "usb_camera/camera_options.h"

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace gentl_test {

/// The attacks ORV_CHAOS_ATTACKS names (empty when unset), or why it is not a list of them.
std::expected<std::vector<int>, std::string> chosen_attacks();

/// The consumer's cameras and the attacks' aims.
struct attacked_cameras {
    static constexpr std::uint32_t gate_read = 64 * 1024; // attack 5 reads this much of the first camera
    static constexpr std::uint64_t large_read = 1 << 20;  // attack 4 reads this much of a camera of its own
    static constexpr const char* large_serial = "CHAOS-LARGE";

    /// The consumer's camera `serial` with the memory attack 5 reads.
    static usb_camera::camera_options consumer_camera(std::string serial);
    /// The camera attack 4 reads and attack 6 fires events of, which the consumer leaves alone.
    static usb_camera::camera_options large_camera();
};

/// The service started for attacks: its sandbox open to other users and a
/// soft descriptor limit of 1024.
service_test::service_options attacked_service_options(const service_test::service_sandbox& sandbox,
                                                       service_test::service_options options);

/// The attackers, two users for each attack, aimed at the service's adapter
/// and cameras; killed when this goes.
class chaos_attackers {
public:
    chaos_attackers(const service_test::service_sandbox& sandbox, const std::vector<int>& attacks,
                    const std::string& gate_camera_serial);
    ~chaos_attackers();
    chaos_attackers(const chaos_attackers&) = delete;
    chaos_attackers& operator=(const chaos_attackers&) = delete;

    /// Empty when every attacker runs, else what was not found.
    const std::string& failure() const noexcept { return failure_; }

private:
    std::string failure_;
    std::unique_ptr<service_attack::target> where_;
    std::vector<std::unique_ptr<service_attack::attacker>> running_;
};

/// A process's descriptors and threads, looked at every second and printed
/// every 30 s with its resident memory; the largest counts are kept.
class process_census_over_time {
public:
    explicit process_census_over_time(pid_t pid);
    ~process_census_over_time();
    process_census_over_time(const process_census_over_time&) = delete;
    process_census_over_time& operator=(const process_census_over_time&) = delete;

    std::size_t most_descriptors() const noexcept { return most_descriptors_.load(); }
    std::size_t most_threads() const noexcept { return most_threads_.load(); }

private:
    pid_t pid_;
    std::atomic<std::size_t> most_descriptors_{0};
    std::atomic<std::size_t> most_threads_{0};
    std::jthread looking_;
};

} // namespace gentl_test

// u3v_camera_emulator: creates an emulated USB bus with USB3 Vision cameras
// and runs a command among them, so that several processes (a service and its
// consumers) can share the cameras. The command inherits the umockdev preload
// and UMOCKDEV_DIR; the runner stays alive until it ends, since the cameras die
// with the runner, and returns its exit status.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "emulator_options.h"
#include "usb_camera/testbed.h"

extern char** environ;

namespace {

std::atomic<pid_t> child_pid{0};

void forward_signal(int signal_number)
{
    const pid_t pid = child_pid.load();
    if (pid > 0) {
        kill(pid, signal_number);
    }
}

bool running_under_preload()
{
    const char* preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr;
}

// umockdev must be in the process from its first instruction: start again under it.
[[noreturn]] void restart_under_preload(char** argv)
{
    const char* old = std::getenv("LD_PRELOAD");
    // In front of umockdev's preload: the opens and closes that change its
    // tables of emulated descriptors take turns in each process of the bus.
    std::string preload = ORV_PRELOAD_TURNS_LIBRARY ":libumockdev-preload.so.0";
    if (old != nullptr && *old != '\0') {
        preload += ':';
        preload += old;
    }
    setenv("LD_PRELOAD", preload.c_str(), 1);
    execv("/proc/self/exe", argv);
    fmt::print(stderr, "u3v_camera_emulator: cannot restart under the umockdev preload: {}\n", std::strerror(errno));
    std::exit(127);
}

// A private, short folder for the testbed (umockdev's socket paths are limited
// to 107 bytes); the command keeps the caller's TMPDIR.
std::string make_private_tmpdir()
{
    const char* base = std::getenv("TMPDIR");
    std::string root = base != nullptr && std::strlen(base) <= 40 && std::filesystem::is_directory(base) ? base : "/tmp";
    std::string pattern = root + "/u3v-emu.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        return {};
    }
    return pattern;
}

int run_command(const std::vector<std::string>& command, const char* caller_tmpdir)
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "TMPDIR=", 7) != 0) {
            environment.emplace_back(*entry);
        }
    }
    if (caller_tmpdir != nullptr) {
        environment.push_back(std::string("TMPDIR=") + caller_tmpdir);
    }
    std::vector<char*> envp;
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (const auto& arg : command) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), envp.data());
    if (spawned != 0) {
        fmt::print(stderr, "u3v_camera_emulator: cannot start {}: {}\n", command[0], std::strerror(spawned));
        return 127;
    }
    child_pid = pid;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    child_pid = 0;
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (!running_under_preload()) {
        restart_under_preload(argv);
    }
    auto parsed = u3v_camera_emulator::parse_command_line(argc, argv);
    if (!parsed.options) {
        return parsed.exit_code;
    }
    const auto& options = *parsed.options;

    const char* tmpdir_env = std::getenv("TMPDIR");
    const std::string caller_tmpdir = tmpdir_env != nullptr ? tmpdir_env : "";
    const std::string private_tmpdir = make_private_tmpdir();
    if (private_tmpdir.empty()) {
        fmt::print(stderr, "u3v_camera_emulator: cannot create a temporary folder\n");
        return 1;
    }
    setenv("TMPDIR", private_tmpdir.c_str(), 1);

    int exit_code = 1;
    {
        auto bed = usb_camera::testbed::create();
        if (!bed) {
            fmt::print(stderr, "u3v_camera_emulator: {}\n", bed.error());
            std::filesystem::remove_all(private_tmpdir);
            return 1;
        }
        std::vector<usb_camera::camera*> cameras;
        for (const auto& camera_options : options.cameras) {
            usb_camera::camera& cam = (*bed)->add_camera(camera_options);
            cam.set_unresponsive(options.unresponsive);
            cam.set_standing_ack_fault(options.standing_ack_fault);
            cameras.push_back(&cam);
            if (!options.quiet) {
                fmt::print(stderr, "u3v_camera_emulator: camera {} ({}) at bus {:03} device {:03}\n",
                           camera_options.serial_number, camera_options.model_name, cam.bus_number(),
                           cam.device_address());
            }
        }

        struct sigaction action{};
        action.sa_handler = &forward_signal;
        sigemptyset(&action.sa_mask);
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
            sigaction(signal_number, &action, nullptr);
        }

        // Optional hot-plug while the command runs.
        std::mutex mutex;
        std::condition_variable_any wake;
        std::jthread plugger;
        if (options.unplug_after) {
            plugger = std::jthread([&](std::stop_token stop) {
                std::unique_lock guard(mutex);
                if (wake.wait_for(guard, stop, *options.unplug_after, [] { return false; }) || stop.stop_requested()) {
                    return;
                }
                for (auto* cam : cameras) {
                    (*bed)->unplug(*cam);
                }
                if (!options.replug_after ||
                    wake.wait_for(guard, stop, *options.replug_after, [] { return false; }) || stop.stop_requested()) {
                    return;
                }
                for (auto* cam : cameras) {
                    (*bed)->replug(*cam);
                }
            });
        }
        exit_code = run_command(options.command, caller_tmpdir.empty() ? nullptr : caller_tmpdir.c_str());
        plugger.request_stop();
        wake.notify_all();
        if (plugger.joinable()) {
            plugger.join();
        }
    }
    std::filesystem::remove_all(private_tmpdir);
    return exit_code;
}

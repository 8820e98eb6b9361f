// Threads and descriptors of the test's own process, read from /proc.
#include "process_census.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace gentl_test {

// Reads the process's threads and descriptors from /proc/self as snapshots that a test compares
// before and after a close. The filtered descriptor count starts from the full map of link
// targets, then joins three more sources to it: the testbed folder from the environment, the
// serving testbeds found through symlinks, and the kernel's unix socket table, keyed by the same
// "socket:[inode]" text the links show. A folder that cannot be opened gives an empty result, not
// an error.
std::vector<std::pair<std::string, std::string>> process_threads()
{
    std::vector<std::pair<std::string, std::string>> threads;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr)
        return threads;
    while (const dirent* entry = ::readdir(tasks)) {
        const std::string id = entry->d_name;
        if (id == "." || id == "..")
            continue;
        // A thread may end between the listing and this read; it is then still listed, with an
        // empty name.
        std::ifstream comm("/proc/self/task/" + id + "/comm");
        std::string name;
        std::getline(comm, name);
        threads.emplace_back(id, name);
    }
    ::closedir(tasks);
    return threads;
}

std::map<int, std::string> descriptor_targets()
{
    std::map<int, std::string> targets;
    DIR* descriptors = ::opendir("/proc/self/fd");
    if (descriptors == nullptr)
        return targets;
    const int own = ::dirfd(descriptors); // this listing's own, not the process's
    while (const dirent* entry = ::readdir(descriptors)) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own)
            continue;
        const std::string path = std::string("/proc/self/fd/") + entry->d_name;
        char target[256];
        // readlink writes no terminating zero, so the string is built from the returned length; a
        // target over 256 bytes is cut there, and a failed read becomes "?" so that the descriptor
        // still counts.
        const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
        targets.emplace(std::atoi(entry->d_name), length > 0 ? std::string(target, static_cast<std::size_t>(length))
                                                             : std::string("?"));
    }
    ::closedir(descriptors);
    return targets;
}

namespace {

// The path a unix socket is bound to (an accepted one shows its listener's),
// by the inode of its "socket:[inode]" target; empty when unbound or unknown.
std::map<std::string, std::string> unix_socket_paths()
{
    std::map<std::string, std::string> paths;
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line); // the header
    while (std::getline(table, line)) {
        // Num RefCount Protocol Flags Type St Inode [Path]
        std::istringstream fields(line);
        std::string skipped, inode, path;
        // Skips Num to St, so that the seventh field is the inode: a line ending in "01 4711
        // /run/a" gives "socket:[4711]" -> "/run/a".
        for (int field = 0; field < 6; ++field)
            fields >> skipped;
        fields >> inode >> path;
        if (!path.empty())
            paths.emplace("socket:[" + inode + "]", path);
    }
    return paths;
}

// The kernel prints the open flags in octal, hence base 8. When the entry cannot be read the
// answer is false, which keeps the descriptor in the filtered count.
bool opened_non_blocking(int descriptor)
{
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(descriptor));
    std::string key;
    while (info >> key)
        if (key == "flags:") {
            std::string octal;
            info >> octal;
            return (std::strtoul(octal.c_str(), nullptr, 8) & O_NONBLOCK) != 0;
        }
    return false;
}

// The folders of the testbeds that serve the cameras' nodes: a node's
// socket below the main testbed is a link to its serving testbed's socket.
// Kept once seen, so that a camera unplugged between two counts still has
// its serving testbed's sockets recognised.
const std::set<std::string>& node_server_folders(const std::string& main_folder)
{
    // Shared by all calls and changed without a lock, so calls must not overlap.
    static std::set<std::string> folders;
    namespace fs = std::filesystem;
    std::error_code ec;
    for (fs::recursive_directory_iterator entry(main_folder + "ioctl", ec), end; !ec && entry != end;
         entry.increment(ec)) {
        std::error_code each;
        if (!entry->is_symlink(each))
            continue;
        const std::string target = fs::read_symlink(entry->path(), each).string();
        // Cuts behind the slash before "ioctl": "/tmp/b/ioctl/x" is found at 6 and gives
        // "/tmp/b/". The kept slash stops a prefix test from matching "/tmp/bc/".
        if (const auto ioctl = target.find("/ioctl/"); !each && ioctl != std::string::npos)
            folders.insert(target.substr(0, ioctl + 1));
    }
    return folders;
}

} // namespace

std::map<int, std::string> descriptor_targets_outside_emulation()
{
    std::map<int, std::string> targets = descriptor_targets();
    const char* testbed = std::getenv("UMOCKDEV_DIR");
    if (testbed == nullptr || *testbed == '\0')
        return targets;
    const std::string folder = std::string(testbed) + "/";
    const std::set<std::string>& servers = node_server_folders(folder);
    const auto in_emulation = [&](const std::string& path) {
        return path.starts_with(folder) ||
               std::ranges::any_of(servers, [&](const std::string& server) { return path.starts_with(server); });
    };
    // Read after the descriptors, so that a socket already in the map and still open has its line
    // in the table.
    const std::map<std::string, std::string> socket_paths = unix_socket_paths();
    // Paths below the testbed go only when non-blocking; sockets go by their bound path. An
    // unbound socket, such as a connecting end, is not found in the table's paths and stays
    // counted.
    std::erase_if(targets, [&](const auto& entry) {
        const auto& [descriptor, target] = entry;
        if (target.starts_with(folder))
            return opened_non_blocking(descriptor);
        const auto bound = socket_paths.find(target);
        return bound != socket_paths.end() && in_emulation(bound->second);
    });
    return targets;
}

std::string new_descriptors(const std::map<int, std::string>& before, const std::map<int, std::string>& now)
{
    std::string listed;
    // Comparing targets too catches a reused number: {5: a} against {5: b, 7: c} lists both 5 and
    // 7. Descriptors that were closed are not listed.
    for (const auto& [descriptor, target] : now)
        if (const auto found = before.find(descriptor); found == before.end() || found->second != target)
            listed += std::to_string(descriptor) + " -> " + target + "\n";
    return listed;
}

usb_camera::camera_options small_camera(std::string serial)
{
    usb_camera::camera_options options;
    options.serial_number = std::move(serial);
    options.width = 160;
    options.height = 120;
    options.frame_interval = std::chrono::milliseconds(5);
    return options;
}

} // namespace gentl_test

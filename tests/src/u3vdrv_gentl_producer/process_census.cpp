// Threads and descriptors of the test's own process, read from /proc.
#include "process_census.h"

#include <dirent.h>

#include <chrono>
#include <fstream>

namespace gentl_test {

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
        std::ifstream comm("/proc/self/task/" + id + "/comm");
        std::string name;
        std::getline(comm, name);
        threads.emplace_back(id, name);
    }
    ::closedir(tasks);
    return threads;
}

std::size_t open_descriptors()
{
    std::size_t count = 0;
    DIR* descriptors = ::opendir("/proc/self/fd");
    if (descriptors == nullptr)
        return 0;
    while (const dirent* entry = ::readdir(descriptors))
        count += entry->d_name[0] != '.';
    ::closedir(descriptors);
    return count;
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

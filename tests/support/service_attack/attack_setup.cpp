// Setting up the service and the cameras for the attacks.
#include "attack_setup.h"

#include "gds_shared/gds_ipc_interface/device_info.h"
#include "gds_shared/gds_ipc_interface/service_records.h"
#include "usb_camera/genicam_description.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

namespace service_attack {

namespace {

using interface_list = std::vector<gds_ipc_interface::interface_info>;
using device_list = std::vector<gds_ipc_interface::device_info>;

/// Discovery of a freshly started service takes a moment: 15 s at most.
constexpr int attempts = 750;
// 750 pauses of 20 ms make the 15 s; the time the calls themselves take comes on top.
constexpr auto attempt_pause = std::chrono::milliseconds(20);

} // namespace

void open_to_others(const std::filesystem::path& root)
{
    namespace fs = std::filesystem;
    // Sets the mode of the root to exactly 0755, while the folders above it only gain bits.
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    // A user needs the search bit on every folder of the path, so the walk goes up to the file
    // system's root, which is itself left alone.
    for (auto folder = root.parent_path(); folder != folder.root_path(); folder = folder.parent_path()) {
        struct stat info {};
        // Only folders of this user can be changed; trying another's would throw. A folder of mode
        // 0700 becomes 0711: others can pass through but not list it.
        if (::stat(folder.c_str(), &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & S_IXOTH) == 0)
            fs::permissions(folder, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    }
}

usb_camera::camera_options large_description_camera(std::string serial, std::uint64_t readable)
{
    usb_camera::camera_options options{.serial_number = std::move(serial)};
    options.manifest = usb_camera::manifest_files::plain_only;
    std::string xml = usb_camera::make_genicam_xml(options);
    // The padding alone is as long as the read, so the description is longer than that whatever
    // the length of the generated text.
    xml += "\n<!--" + std::string(readable, '-').replace(0, 1, " ") + " -->\n";
    options.description = usb_camera::description_file{usb_camera::genicam_file_name(options), std::move(xml)};
    return options;
}

std::string first_adapter(service_test::service_client& client, std::uint64_t system)
{
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // A failed call and an empty list are treated alike: both are tried again after the pause.
        const auto interfaces = client.call_as<interface_list>(system, "enum_interfaces");
        if (interfaces && !interfaces->empty())
            return interfaces->front().id;
        std::this_thread::sleep_for(attempt_pause);
    }
    return {};
}

std::string find_camera(service_test::service_client& client, std::uint64_t interface, std::string_view serial)
{
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // A failed call counts as an empty list. The loop runs over a list returned by value, and
        // the id is copied out before that list goes away.
        for (const auto& listed : client.call_as<device_list>(interface, "enum_devices").value_or(device_list{}))
            if (listed.serial_number == serial)
                return listed.id;
        std::this_thread::sleep_for(attempt_pause);
    }
    return {};
}

} // namespace service_attack

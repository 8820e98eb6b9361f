// Temporary socket folders and unique base names for endpoint tests.
#include "support/ipc_rpc/temp_service_location.h"

#include "gds_helper/uuid.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <cstdlib>

namespace ipc_rpc_test {

temp_service_location::temp_service_location(reach who)
{
    // An unset TMPDIR and an empty one both end in /tmp.
    const char* base = who == reach::other_users ? nullptr : std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/orv-rpc-XXXXXX";
    // mkdtemp replaces the six X in the string's own buffer, so afterwards the pattern is the real
    // folder name.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    id_.path = folder_ + "/service.socket";
    // mapped_objects looks for this name in the labels, so it has to differ between tests that run
    // at the same time.
    id_.name = "orv-test-" + gds_helper::generate_uuid_string().substr(0, 8);
}

temp_service_location::~temp_service_location()
{
    // With an error code the removal reports failure instead of throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::vector<std::string> temp_service_location::mapped_objects(pid_t pid) const
{
    const std::string process = pid == 0 ? std::string("self") : std::to_string(pid);
    std::ifstream maps("/proc/" + process + "/maps");
    std::vector<std::string> labels;
    for (std::string line; std::getline(maps, line);) {
        // Memory files show as "/memfd:<label> (deleted)"; one line per mapping.
        const std::size_t at = line.find("/memfd:");
        // The name is searched from the marker on. A maps file that cannot be opened gives an
        // empty list.
        if (at == std::string::npos || line.find(id_.name, at) == std::string::npos)
            continue;
        // The marker is 7 characters long; the label keeps its " (deleted)" ending.
        const std::string label = line.substr(at + 7);
        if (std::find(labels.begin(), labels.end(), label) == labels.end())
            labels.push_back(label);
    }
    return labels;
}

std::size_t open_descriptor_count(pid_t pid)
{
    const std::string process = pid == 0 ? std::string("self") : std::to_string(pid);
    std::error_code error;
    std::size_t count = 0;
    // For the calling process the count includes the descriptor this iterator itself holds on the
    // folder. An unreadable folder counts as 0.
    for (auto it = std::filesystem::directory_iterator("/proc/" + process + "/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++count;
    return count;
}

} // namespace ipc_rpc_test

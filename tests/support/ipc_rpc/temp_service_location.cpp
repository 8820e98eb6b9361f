// Temporary socket folders and unique base names for endpoint tests.
#include "support/ipc_rpc/temp_service_location.h"

#include "gds_helper/uuid.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <cstdlib>

namespace ipc_rpc_test {

temp_service_location::temp_service_location()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/orv-rpc-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    id_.path = folder_ + "/service.socket";
    id_.name = "orv-test-" + gds_helper::generate_uuid_string().substr(0, 8);
}

temp_service_location::~temp_service_location()
{
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::vector<std::string> temp_service_location::shared_memory_names() const
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(id_.name))
            names.push_back("/" + name);
    }
    return names;
}

} // namespace ipc_rpc_test

// The sandbox folders of a service test.
#include "support/service_process/service_sandbox.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string_view>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace service_test {

namespace {

constexpr std::string_view sandbox_name = "/orv-svc-XXXXXX";
constexpr std::string_view socket_below_root = "/run/orv-gentl-u3v/orv-gentl-u3v_service_1.6.0.894_rel.socket";

// The test's TMPDIR, unless the service's socket below it would not fit in a
// socket address (an emulated camera's testbed nests TMPDIR a level deeper).
std::string sandbox_base()
{
    const char* base = std::getenv("TMPDIR");
    const std::string_view chosen = base != nullptr && *base != '\0' ? base : "/tmp";
    // The >= keeps room for the closing zero. With Linux's 108-byte sun_path and 15 + 61
    // characters appended, a base of 31 characters still fits and one of 32 falls back to /tmp.
    if (chosen.size() + sandbox_name.size() + socket_below_root.size() >= sizeof(sockaddr_un::sun_path))
        return "/tmp";
    return std::string(chosen);
}

} // namespace

service_sandbox::service_sandbox(const std::string& usbfs_value)
{
    std::string pattern = sandbox_base() + std::string(sandbox_name);
    // mkdtemp writes the unique name into the string itself, so `pattern` holds the real path only
    // after success.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    // Needs root_ to be set. Only the parameter's folders are made here, not run/ or var/cache/.
    std::filesystem::create_directories(usbfs_parameter().parent_path());
    std::ofstream(usbfs_parameter()) << usbfs_value;
}

service_sandbox::~service_sandbox()
{
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(root_, ignored);
}

std::filesystem::path service_sandbox::socket_path() const
{
    // The leading slash must go: joining a path with an absolute one discards the left side, which
    // would give the real system socket.
    return root_ / socket_below_root.substr(1);
}

std::filesystem::path service_sandbox::lock_file() const
{
    return root_ / "run/orv-gentl-u3v/orv-gentl-u3v-service.lock";
}

std::filesystem::path service_sandbox::cache_dir() const
{
    return root_ / "var/cache/orv-gentl-u3v";
}

std::filesystem::path service_sandbox::settings_file() const
{
    return cache_dir() / "settings.json";
}

std::filesystem::path service_sandbox::usbfs_parameter() const
{
    return root_ / "sys/module/usbcore/parameters/usbfs_memory_mb";
}

bool socket_accepts(const std::filesystem::path& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    // The type must match the service's socket, since connecting to a Unix socket of another type
    // fails.
    const int descriptor = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return false;
    // A leftover socket file without a listener refuses the connection, so this proves more than
    // the file's existence.
    const bool connected = ::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(descriptor);
    return connected;
}

} // namespace service_test

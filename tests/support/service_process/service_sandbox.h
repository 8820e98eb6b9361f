// A folder of a test's own that stands in for the machine's system paths of
// the service (its control socket and lock file under run/orv-gentl-u3v/,
// its cache under var/cache/, the usbfs parameter under sys/): the service
// and any client started with ORV_GENTL_TEST_ROOT set to it use only these,
// so tests run side by side and never touch the real files.
#pragma once

#include <filesystem>
#include <string>

namespace service_test {

class service_sandbox {
public:
    /// Creates the folders under TMPDIR and a usbfs parameter holding `usbfs_value`.
    explicit service_sandbox(const std::string& usbfs_value = "16\n");
    ~service_sandbox();
    service_sandbox(const service_sandbox&) = delete;
    service_sandbox& operator=(const service_sandbox&) = delete;

    const std::filesystem::path& root() const noexcept { return root_; }
    std::filesystem::path socket_path() const;
    std::filesystem::path lock_file() const;
    std::filesystem::path cache_dir() const;
    std::filesystem::path settings_file() const;
    std::filesystem::path usbfs_parameter() const;

private:
    std::filesystem::path root_;
};

/// Whether a unix stream socket at `path` accepts a connection now.
bool socket_accepts(const std::filesystem::path& path);

} // namespace service_test

// The folder of the service's control socket and single-instance lock:
// "/run/{package id}", created by the service, owned by its user and
// writable by nobody else. A world-writable folder (such as /tmp or
// /var/lock) would let any local user plant a file, link or listener at those
// paths and keep the service from starting; here only the service's user
// (root, for the installed service) can. ORV_GENTL_TEST_ROOT relocates it
// like every other system path. Used on the main thread at start.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace unix {

/// "/run/{package id}" (below the test root when one is set).
std::filesystem::path run_folder(std::string_view package_id);

/// Makes the folder (its parents too, mode 0755) or checks the one there: it
/// must be a directory, not a link, owned by this process's user; a mode
/// that lets others write is narrowed to 0755. EPERM for a folder that is
/// someone else's or ENOTDIR for anything but a directory: the service does
/// not start in a folder it does not control.
std::error_code prepare_run_folder(const std::filesystem::path& folder);

} // namespace unix

// The single-instance lock of the service program: an exclusive
// open-file-description lock on a fixed file, held while the guard lives.
// A second service process (or a second open of the file in the same
// process) cannot take it, and the kernel drops it when its holder dies, so a
// file left behind by a killed service is no obstacle.
//
// The file is created 0644 and never followed through a symbolic link; the
// guard deletes it before it lets the lock go, and a taker that finds the
// name no longer leading to the file it locked starts again, so two
// processes can never both believe they hold it. Used on the main thread.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace unix {

class lock_guard {
public:
    lock_guard(std::filesystem::path path, int descriptor) noexcept;
    /// Deletes the file, then releases the lock and closes the descriptor.
    ~lock_guard();
    lock_guard(const lock_guard&) = delete;
    lock_guard& operator=(const lock_guard&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
    int descriptor_ = -1;
};

using lock_result = std::expected<std::shared_ptr<lock_guard>, std::string>;

/// "{program name}.lock" in `folder`, the service's run folder (run_folder.h).
std::filesystem::path lock_file_path(const std::filesystem::path& folder, std::string_view program_name);

/// Takes the lock at lock_file_path; a null guard when the check is disabled
/// (no file is touched). Never blocks. The error texts end with a line feed.
lock_result create_lock_file(const std::filesystem::path& folder, std::string_view program_name,
                             bool disable_check);

/// Takes the lock on `path` and writes the process id into the file.
lock_result acquire_lock_file(const std::filesystem::path& path);

} // namespace unix

// Replacing a file's contents so that a reader never sees a half-written file
// and a failure leaves the old file whole: the bytes go to a new file in the
// same folder, are synced, and the new file is renamed over the old one.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace gds_helper {

/// Writes `bytes` as the new contents of `path`. The new file keeps the old
/// file's permission bits; without an old file the process umask applies.
/// Errors are generic-category errno codes; on error nothing at `path` changed
/// and no temporary file is left behind.
std::error_code replace_file_contents(const std::filesystem::path& path, std::string_view bytes);

} // namespace gds_helper

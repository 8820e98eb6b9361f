// Reading and writing whole files. Failures are values, never exceptions:
// a read or write that does not complete is an error, never partial success.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <system_error>
#include <vector>

namespace gds_helper {

/// The file's bytes, or the errno value of the failure.
std::expected<std::vector<std::byte>, int> read_file(const std::filesystem::path& path);
/// Creates or truncates the file and writes every byte; errors are generic-category codes.
std::expected<void, std::error_code> write_file(const std::filesystem::path& path, const void* data, size_t length);

} // namespace gds_helper

// Opens a firmware package (a ZIP or 7-Zip archive, from memory or from a
// file) into its member map.
//
// A package that cannot be read completely is not a package: a failed member
// read, a member whose data does not match its announced size, a listing that
// ends in an error or a package over the limits gives an error text (and a
// null map from the read_package_* calls), never a partial map whose missing
// or zero-filled members could be flashed.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "libtrel/firmware_update/package_files.h"

struct archive;

namespace libtrel::firmware_update {

// Each returns an error text, empty on success.
std::string open_package_memory(std::span<const std::uint8_t> bytes, package_files& files,
                                const package_limits& limits = {});
std::string open_package_file(const std::string& path, package_files& files, const package_limits& limits = {});
std::string read_archive_members(archive* reader, package_files& files, const package_limits& limits = {});

// Null when the package could not be read completely or holds no member.
std::unique_ptr<package_files> read_package_from_memory(std::span<const std::uint8_t> bytes,
                                                        const package_limits& limits = {});
std::unique_ptr<package_files> read_package_from_file(const std::string& path, const package_limits& limits = {});

// A copy of the member's bytes; empty when no member has that path.
std::vector<std::uint8_t> find_package_file(const package_files& files, const std::string& path);

} // namespace libtrel::firmware_update

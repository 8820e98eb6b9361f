// Builds firmware package archives (ZIP or 7-Zip) in memory with libarchive's
// writer, from tables of members, for the package tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace firmware_camera {

enum class archive_format { zip, seven_zip, zip_stored };

struct package_member {
    std::string path;
    std::vector<std::uint8_t> data;
    bool directory = false;
};

package_member text_member(std::string path, const std::string& text);

std::vector<std::uint8_t> make_package(archive_format format, const std::vector<package_member>& members);

} // namespace firmware_camera

// Firmware packages with one upload group that writes a single image into
// the register-level flash: what the upload tests against emulated cameras
// send, one way for all of them.
#pragma once

#include "flash_model/nor_flash.h"

#include <cstdint>
#include <string>
#include <vector>

namespace firmware_camera {

struct flash_package_options {
    /// The package's and the group's version, as the package reports it.
    std::string version = "3";
    /// The cameras the group is for; every one gets the same group.
    std::vector<std::uint32_t> product_ids{1};
    std::string description = "Emulated";
    /// Where the image lands in the flash.
    std::uint32_t image_offset = 0x10000;
    /// The flash port's registers and window the package names.
    flash_model::flash_layout layout{};
};

/// A ZIP package whose manifest uploads `image` ("main.bin") to the flash.
std::vector<std::uint8_t> flash_package(const std::vector<std::uint8_t>& image,
                                        const flash_package_options& options = {});

} // namespace firmware_camera

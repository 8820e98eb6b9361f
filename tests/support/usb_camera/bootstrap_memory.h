// Lays out the camera's memory: ABRM at 0, SBRM, SIRM and EIRM where the
// pointer registers say, the manifest table and the GenICam files it lists,
// and the feature registers, all filled with their power-on values. Which of
// these registers a host may write, and what a write does, is the camera's
// business (camera.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "usb_camera/camera_options.h"

namespace usb_camera {

class register_space;

struct manifest_file {
    uint64_t address = 0;
    uint32_t file_type = 0;  // u3v::manifest_file_uncompressed or u3v::manifest_file_zip
    std::vector<uint8_t> bytes;
};

/// The files the manifest lists, placed one after another from layout::xml_base.
std::vector<manifest_file> place_manifest_files(const camera_options& options, const std::string& xml,
                                                const std::vector<uint8_t>& zip);

/// Maps every block and writes the read-only contents and power-on values.
void lay_out_memory(register_space& memory, const camera_options& options,
                    const std::vector<manifest_file>& files);

} // namespace usb_camera

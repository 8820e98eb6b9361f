// What an emulated camera is made of: identity, sensor, limits and timing.
// Every field has the value a common USB3 Vision camera would show, so a test
// only sets what it is about.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "usb_camera/u3v_protocol.h"

namespace usb_camera {

/// Which forms of the GenICam description the manifest lists, in table order.
enum class manifest_files { plain_and_zip, zip_and_plain, plain_only, zip_only };

/// A GenICam description the camera serves instead of its own (another
/// camera's file, for example); its registers need not be the camera's.
struct description_file {
    std::string file_name;  // the name inside the zipped form
    std::string xml;
};

/// What the camera promises for answering a command. The emulation answers
/// on threads of the test's own process: on a busy machine (the test command
/// runs many tests side by side) an answer can take several hundred
/// milliseconds, and built with a sanitizer the emulation is several times
/// slower again, so it promises what such a slow camera would.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr uint32_t default_response_time_ms = 3000;
#else
inline constexpr uint32_t default_response_time_ms = 1000;
#endif

struct camera_options {
    // Identity (USB strings, ABRM strings and the device info descriptor agree).
    std::string vendor_name = "Orv Test Optics";
    std::string model_name = "EMU-U3V-1";
    std::string family_name = "EMU";
    std::string device_version = "1.0.0";
    std::string manufacturer_info = "Emulated USB3 Vision camera";
    std::string serial_number = "EMU00001";
    std::string user_defined_name{};               // non-volatile: survives re-plug
    uint16_t vendor_id = 0x1209;                   // the open test VID/PID pair
    uint16_t product_id = 0x0001;
    uint16_t bcd_device = 0x0100;

    // Protocol limits, as the bootstrap registers report them.
    uint32_t maximum_command_transfer_length = 1024;
    uint32_t maximum_acknowledge_transfer_length = 1024;
    uint32_t maximum_device_response_time_ms = default_response_time_ms;
    uint32_t maximum_event_transfer_length = 1024;
    bool written_length_field = true;              // WRITEMEM_ACK carries the written length
    bool user_name_available = true;
    bool event_interface = true;                   // EIRM and the event interface exist
    bool sbrm_supported = true;                    // Device_Capability bit 9
    std::optional<uint64_t> manifest_entry_count{}; // a count that differs from the files listed
    uint8_t stream_alignment_exponent = 10;        // SI_Info: payload sizes multiple of 1 KiB
    /// READMEM and WRITEMEM only at word addresses and of whole words (0x8005
    /// otherwise), as a few cameras do; by default any byte range is served.
    bool strict_alignment = false;

    // Sensor and defaults of its features.
    uint32_t width = 640;
    uint32_t height = 480;
    uint32_t max_width = 1280;
    uint32_t max_height = 1024;
    uint32_t pixel_format = u3v::pixel_format::mono8;
    /// The test pattern's values shifted right by this much (a dark scene for the automatics).
    uint32_t pattern_dim_shift = 0;

    /// Bytes of plain read-write memory at layout::scratch_base (at most
    /// layout::scratch_limit), for features of a test's own description that
    /// the camera keeps without acting on them (user sets, files).
    uint32_t scratch_size = 0;

    manifest_files manifest = manifest_files::plain_and_zip;
    /// Served instead of the camera's own description when set.
    std::optional<description_file> description{};
    /// A file-access device at u3v::layout::file_access_base (see u3v::file_access).
    bool file_access = false;

    /// Time between two frames while acquiring.
    std::chrono::milliseconds frame_interval{20};
    /// Frames the camera holds when the host does not take them; more are dropped.
    uint32_t frame_buffer_count = 2;
};

} // namespace usb_camera

// Processed pixel formats for polarization cameras: the producer turns the
// camera's polarized mosaic into derived images (a BGRa8 visualization, the
// ADI and quad formats) at half width and half height. This property puts
// PixelFormat, PayloadSize, Width, Height, the offsets and the auto-function
// region in front of the camera's own nodes, so that clients select and size
// the derived image while the camera runs the polarized source format it
// needs. The choice (output FOURCC, size, visualization mode) goes into the
// device's property block, where the producer reads it.
//
// The block is changed only after the camera accepted the change it goes
// with, so the block and the camera never disagree about what is delivered.
// Every handler runs under the runtime document's lock.
#pragma once

#include "gds_service/software_prop/software_prop_base.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

namespace GenICam {
class IEnumeration;
class IInteger;
} // namespace GenICam

namespace genicam_gen {
struct Enumeration;
}

namespace gds_service {
class device_document_builder;
}

namespace gds_service::software_prop {

namespace pfnc {
inline constexpr std::uint32_t PolarizedMono8 = 0x8108000A;
inline constexpr std::uint32_t PolarizedMono12p = 0x810C000B;
inline constexpr std::uint32_t PolarizedMono12Packed = 0x810C0010;
inline constexpr std::uint32_t PolarizedMono16 = 0x8110000C;
inline constexpr std::uint32_t PolarizedBayerBG8 = 0x8108000D;
inline constexpr std::uint32_t PolarizedBayerBG12p = 0x810C000E;
inline constexpr std::uint32_t PolarizedBayerBG12Packed = 0x810C0011;
inline constexpr std::uint32_t PolarizedBayerBG16 = 0x8110000F;
inline constexpr std::uint32_t BGRa8 = 0x02200017;
inline constexpr std::uint32_t PolarizedADIMono8 = 0x82200100;
inline constexpr std::uint32_t PolarizedADIMono16 = 0x82400101;
inline constexpr std::uint32_t PolarizedADIRGB8 = 0x82400102;
inline constexpr std::uint32_t PolarizedADIRGB16 = 0x82800103;
inline constexpr std::uint32_t PolarizedQuadMono8 = 0x82200104;
inline constexpr std::uint32_t PolarizedQuadMono16 = 0x82400105;
inline constexpr std::uint32_t PolarizedQuadBG8 = 0x82200106;
inline constexpr std::uint32_t PolarizedQuadBG16 = 0x82400107;
} // namespace pfnc

/// Bits of one pixel of a PFNC value (its bits 16 to 23).
constexpr std::uint32_t pfnc_bits_per_pixel(std::uint32_t format)
{
    return (format >> 16) & 0xFFU;
}

class software_PolPixelFormatAdjust final : public software_prop_base {
public:
    /// What selecting a processed format means: the FOURCC the producer
    /// converts into and the camera format it converts from.
    struct selection {
        std::uint32_t fourcc = 0;
        std::uint32_t camera_format = 0;
    };
    enum class dimension { width, height };
    enum class bound { min, max, inc };

    /// Null when the camera's PixelFormat offers no polarized format.
    static std::unique_ptr<software_PolPixelFormatAdjust> create(device_with_software_props_base& device,
                                                                 device_document_builder& builder);

    bool add_features(device_document_builder& builder) override;
    void init_from_runtime_genicam_document(GenICam::IGenICamDoc& document) override;

    /// The row of `format` (0 selects none); nothing when the format is no
    /// processed one or its camera source is unknown.
    std::optional<selection> select_processed_format(std::uint32_t format) const;
    bool mono_polarization() const noexcept { return mono_polarization_; }
    std::uint32_t wide_source_format() const noexcept { return wide_source_format_; }

    // Register handlers.
    std::error_code get_processed_enable(bool& out) const;
    std::error_code set_processed_enable(bool value);
    std::error_code get_pixel_format(std::uint32_t& out) const;
    std::error_code set_pixel_format(std::uint32_t format);
    std::error_code read_register_PayloadSize(std::uint32_t& out);
    std::error_code read_dimension(dimension which, std::int64_t& out);
    std::error_code write_dimension(dimension which, std::int64_t value);
    std::error_code read_dimension_bound(dimension which, bound what, std::int64_t& out);

private:
    explicit software_PolPixelFormatAdjust(device_with_software_props_base& device);
    void add_properties(device_document_builder& builder, genicam_gen::Enumeration& pixel_format,
                        bool mono_polarization);
    void add_geometry(device_document_builder& builder);
    void add_dimension(device_document_builder& builder, dimension which);

    bool processed_enabled() const;
    /// Stores the FOURCC with the halves of the camera's current size; the
    /// sizes go first, so a producer that sees the FOURCC sees its size.
    void store_processed_output(std::uint32_t fourcc);
    /// Runs `use` under the runtime document's lock once init bound the
    /// camera's nodes; 0x80000104 otherwise.
    std::error_code with_camera_nodes(const std::function<std::error_code(GenICam::IEnumeration&)>& use);

    // Bound by init; valid while the runtime document lives.
    GenICam::IEnumeration* pixel_format_orig_ = nullptr;
    GenICam::IInteger* payload_size_orig_ = nullptr;
    GenICam::IInteger* width_orig_ = nullptr;
    GenICam::IInteger* height_orig_ = nullptr;
    // Read by the getter without the document's lock.
    std::atomic<std::uint32_t> current_pixel_format_{0};
    bool mono_polarization_ = false;
    std::uint32_t wide_source_format_ = 0;
};

} // namespace gds_service::software_prop
